// How the runtime's own files other than osal.cpp reach the installed hooks and the call
// counters, so that every file call of the library, whichever file makes it, meets the same
// hooks and counts in the same sequence. Not for use outside src/runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/hooks.h"

namespace volrec::runtime::detail {

struct HookCalls {
  Hooks& hooks;
  // Calls of each kind since the hooks were installed, as the fail_*_at fields count them.
  uint64_t& opens;
  uint64_t& reads;
  uint64_t& writes;
};

// Runs f under the hooks' lock when hooks are installed; false (f not run) otherwise.
bool with_hooks(const std::function<void(HookCalls&)>& f);

// What counts() reports, for the calls made outside osal.cpp.
enum class Counted { Open, Read, Close, Write, Sync, Misaligned };
void count(Counted what);

// What the hooks know of a file OSAL_OpenFile opened while they were installed: the path as
// the library asked for it and whether it is a device name. False when they know none.
bool osal_file(long long file, std::string* path, bool* device);

// The info-level lines: to the hooks' debug sink when it asked for them, else nowhere.
bool info_output_active();
void output_info(const char* line);

}  // namespace volrec::runtime::detail
