// The index database target: an input is two tree copies, written as INDEX00.bin and
// INDEX01.bin of a folder or into one image at two offsets. A read-only open must never
// write, nor open anything for writing: the seam here aborts if it does, so the fuzzer
// reports it like a crash.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_disk.h"
#include "indexdb/io.h"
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

// A read-only seam over POSIX: device names map to the image, and any write is a failure
// of the read-only promise.
class ReadOnlySeam {
 public:
  explicit ReadOnlySeam(const std::string& image) {
    image_() = image;
    idx::Seam s = idx::posix_seam();
    s.open = [](const char* path, int flags, unsigned mode) {
      if ((flags & O_ACCMODE) != O_RDONLY) std::abort();
      const std::string p = std::strncmp(path, "//dev//sd", 9) == 0 ? image_() : path;
      return ::open(p.c_str(), flags, mode);
    };
    s.pwrite = [](int, const void*, size_t, uint64_t) -> long long { std::abort(); };
    s.log = nullptr;
    idx::set_seam(&s);
  }
  ~ReadOnlySeam() { idx::set_seam(nullptr); }

 private:
  static std::string& image_() {
    static std::string s;
    return s;
  }
};

}  // namespace volrec::fuzz
