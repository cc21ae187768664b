// SHA-256 of what a command wrote, through OpenSSL's EVP interface.
#pragma once

#include <cstddef>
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

}  // namespace volrec::cli
