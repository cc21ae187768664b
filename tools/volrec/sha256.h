// SHA-256 of what a command wrote, through OpenSSL's EVP interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct evp_md_ctx_st;

namespace volrec::cli {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, size_t length);
  // Lowercase hex of the digest; the object is spent afterwards.
  std::string hex();

 private:
  evp_md_ctx_st* ctx_;
};

// The digest of a whole file, or "" when it cannot be read.
std::string sha256_of_file(const std::string& path);

// Reads up to n bytes at an offset: the count, 0 at the end, or -1 on failure.
using ReadAt = std::function<long long(uint64_t offset, void* buffer, size_t n)>;
// The digest of length bytes from offset as read_at gives them, and in *read how many there
// were. "" when a read fails.
std::string sha256_of_reads(const ReadAt& read_at, uint64_t offset, uint64_t length, uint64_t* read);

// The digest of length bytes of a file from offset (a region of a raw disk), and in *read how
// many bytes there were: fewer than length when the file ends inside the region. "" when the
// file cannot be opened or a read fails.
std::string sha256_of_region(const std::string& path, uint64_t offset, uint64_t length,
                             uint64_t* read);

}  // namespace volrec::cli
