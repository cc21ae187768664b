/*
 * Computes SHA-256 digests over a whole file, a region of one, or bytes handed over by a callback.
 * The file functions narrow down to one loop that pulls 64 KiB chunks through a single hash
 * object. A failed open or read gives an empty string, whereas an OpenSSL failure throws.
 */
#include "sha256.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>
#include <stdexcept>

namespace volrec::cli {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(const void* data, size_t length) {
  if (length && EVP_DigestUpdate(ctx_, data, length) != 1)
    throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx_, md, &n) != 1) throw std::runtime_error("SHA-256 failed");
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  // Each byte gives two digits, high half first: 0xAF becomes "a", then "f".
  for (unsigned i = 0; i < n; ++i) {
    s += kHex[md[i] >> 4];
    s += kHex[md[i] & 15];
  }
  return s;
}

std::string sha256_of_file(const std::string& path) {
  uint64_t read = 0;
  return sha256_of_region(path, 0, UINT64_MAX, &read);
}

std::string sha256_of_reads(const ReadAt& read_at, uint64_t offset, uint64_t length, uint64_t* read) {
  *read = 0;
  Sha256 sha;
  std::vector<char> buf(1 << 16);
  bool ok = true;
  while (*read < length) {
    // The last request is cut to what is left: for 70000 bytes the loop asks for 65536, then 4464.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - *read));
    const long long n = read_at(offset + *read, buf.data(), want);
    // The end of the data only stops the loop and still yields a digest; an error discards it,
    // though *read keeps the count reached before.
    if (n < 0) ok = false;
    if (n <= 0) break;
    sha.update(buf.data(), static_cast<size_t>(n));
    *read += static_cast<uint64_t>(n);
  }
  return ok ? sha.hex() : "";
}

std::string sha256_of_region(const std::string& path, uint64_t offset, uint64_t length,
                             uint64_t* read) {
  *read = 0;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const std::string digest = sha256_of_reads(
      [fd](uint64_t at, void* buf, size_t n) {
        ssize_t got;
        // A signal can break off the read before any byte arrives; that is retried, not reported
        // as a failure.
        do {
          got = pread(fd, buf, n, static_cast<off_t>(at));
        } while (got < 0 && errno == EINTR);
        return static_cast<long long>(got);
      },
      offset, length, read);
  close(fd);
  return digest;
}

}  // namespace volrec::cli
