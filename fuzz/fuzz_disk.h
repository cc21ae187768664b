// What the fuzz targets share: a scratch folder that stands for the disk under test, into
// which each input is written as the recorder's files, and the framing that splits one
// fuzzer input into those files. The seed generator uses the same framing, so every seed is
// an input the target understands.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace volrec::fuzz {

using Bytes = std::vector<unsigned char>;

// One folder per process, under /dev/shm when there is one (the inputs are rewritten
// thousands of times a second), removed when the process ends normally.
class Scratch {
 public:
  static Scratch& get() {
    static Scratch s;
    return s;
  }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The folder form of a path the library composes itself ("%s//%s").
  std::string disk_path(const std::string& name) const { return dir_ + "//" + name; }

  // Removes every file of the previous input.
  void clear() {
    for (const auto& name : written_) ::unlink(path(name).c_str());
    written_.clear();
  }
  void put(const std::string& name, const unsigned char* data, size_t size) {
    write_at(name, 0, data, size);
  }
  void put(const std::string& name, const Bytes& b) { put(name, b.data(), b.size()); }
  // Writes at an offset, leaving a hole before it (raw images are large and sparse).
  void write_at(const std::string& name, uint64_t offset, const unsigned char* data, size_t size) {
    const std::string p = path(name);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    bool fresh = true;
    for (const auto& n : written_) fresh = fresh && n != name;
    if (fresh) {
      if (::ftruncate(fd, 0) != 0) std::abort();
      written_.push_back(name);
    }
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  void extend_to(const std::string& name, uint64_t length) {
    int fd = ::open(path(name).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < length &&
        ::ftruncate(fd, static_cast<off_t>(length)) != 0)
      std::abort();
    ::close(fd);
  }

  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

 private:
  Scratch() {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : nullptr;
    if (!base) base = std::getenv("TMPDIR");
    if (!base) base = "/tmp";
    dir_ = std::string(base) + "/volrec-fuzz-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir_);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
  std::vector<std::string> written_;
};

// Splits an input into parts: [u32 length][bytes] repeated; the last part takes the rest.
// A length past the end is cut to what is there, so every input splits somehow.
class Parts {
 public:
  Parts(const unsigned char* data, size_t size) : p_(data), left_(size) {}
  uint8_t byte() {
    if (left_ == 0) return 0;
    --left_;
    return *p_++;
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{byte()} << (8 * i);
    return v;
  }
  uint64_t u64() {
    uint64_t lo = u32();
    return lo | (uint64_t{u32()} << 32);
  }
  Bytes part() {
    size_t n = u32();
    if (n > left_) n = left_;
    Bytes b(p_, p_ + n);
    p_ += n;
    left_ -= n;
    return b;
  }
  Bytes rest() {
    Bytes b(p_, p_ + left_);
    p_ += left_;
    left_ = 0;
    return b;
  }

 private:
  const unsigned char* p_;
  size_t left_;
};

// The inverse of Parts, for the seeds.
class Framer {
 public:
  Framer& byte(uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  Framer& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<unsigned char>(v >> (8 * i)));
    return *this;
  }
  Framer& u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    return u32(static_cast<uint32_t>(v >> 32));
  }
  Framer& part(const Bytes& b) {
    u32(static_cast<uint32_t>(b.size()));
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  Framer& rest(const Bytes& b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
};

}  // namespace volrec::fuzz
