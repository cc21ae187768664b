/*
 * Wraps Linux's membarrier system call; the first asymmetric_fences() call registers the process,
 * which the kernel requires before heavy_fence() can work.
 */
#include "runtime/asymmetric_fence.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace volrec::runtime {
namespace {

long membarrier(int cmd) { return syscall(__NR_membarrier, cmd, 0u, 0); }

bool register_expedited() {
  const long commands = membarrier(MEMBARRIER_CMD_QUERY);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

}  // namespace

bool asymmetric_fences() {
  // The static's initializer runs once even when threads race here; later calls return the stored
  // answer.
  static const bool usable = register_expedited();
  return usable;
}

void heavy_fence() {
  // Once the process is registered the command cannot fail.
  membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
}

}  // namespace volrec::runtime
