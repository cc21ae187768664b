// The hashes an AFF image stores of its media, read with afflib: the Sleuth Kit reads the
// media but does not hand out its segments.
#include <fcntl.h>

#include <cstdint>
#include <cstdio>

// afflib's header leans on these being declared first.
#include <afflib/afflib.h>

#include "runtime/image.h"

namespace volrec::runtime {

std::vector<ImageHash> aff_stored_hashes(const std::string& path) {
  std::vector<ImageHash> out;
  AFFILE* af = af_open(path.c_str(), O_RDONLY, 0);
  if (af == nullptr) return out;
  struct Kind {
    const char* segment;
    size_t size;
    const char* algorithm;
  };
  for (const Kind& k : {Kind{"md5", 16, "MD5"}, Kind{"sha1", 20, "SHA1"}, Kind{"sha256", 32, "SHA256"}}) {
    unsigned char digest[32];
    size_t n = sizeof digest;
    uint32_t arg = 0;
    // A segment of another size is no digest of this kind: it is left out, not cut to fit.
    if (af_get_seg(af, k.segment, &arg, digest, &n) == 0 && n == k.size)
      out.push_back({k.algorithm, to_hex(digest, n)});
  }
  af_close(af);
  return out;
}

}  // namespace volrec::runtime
