// The index database target: an input is two tree copies, written as INDEX00.bin and
// INDEX01.bin of a folder or into one image at two offsets. A read-only open must never
// write, nor open anything for writing: the hooks here abort if it does, so the fuzzer
// reports it like a crash.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_disk.h"
#include "runtime/hooks.h"
#include "runtime/osal.h"
#include "runtime/posix_file.h"
#include "volrec/indexdb.h"

namespace volrec::fuzz {

enum : uint8_t {
  kDbImage = 1,       // both copies in disk.img, the second at the input's offset
  kDbSameCopies = 2,  // the second copy is the first one again
};

struct DbInput {
  uint8_t flags = 0;
  uint32_t second_at_blocks = 0;  // image form: the second copy's offset in 4 KiB blocks
  Bytes copy0, copy1;
};

inline Bytes db_input(const DbInput& d) {
  Framer f;
  f.byte(d.flags).u32(d.second_at_blocks).part(d.copy0).rest(d.copy1);
  return f.bytes();
}

inline DbInput parse_db_input(const unsigned char* data, size_t size) {
  Parts in(data, size);
  DbInput d;
  d.flags = in.byte();
  d.second_at_blocks = in.u32() % 4096;
  d.copy0 = in.part();
  d.copy1 = (d.flags & kDbSameCopies) ? d.copy0 : in.rest();
  return d;
}

// Read-only runtime hooks: the device name maps to the image, and any open for writing or
// any write is a failure of the read-only promise.
class ReadOnlySeam {
 public:
  explicit ReadOnlySeam(const std::string& image) : scoped_(hooks(image)) {}

 private:
  static runtime::Hooks hooks(const std::string& image) {
    runtime::Hooks h;
    h.path_map["//dev//sdz"] = image;
    h.on_open = [](const char*, unsigned flags) {
      if (flags != OSAL_OPEN_READ) std::abort();
    };
    h.on_write = [](const std::string&, uint64_t, uint64_t) -> int { std::abort(); };
    return h;
  }
  runtime::ScopedHooks scoped_;
};

}  // namespace volrec::fuzz
