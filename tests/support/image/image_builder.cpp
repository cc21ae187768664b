/*
 * Builds image files by composing shell command lines and running them through run_tool, which
 * turns a failing exit into an exception carrying the command. The file system makers walk the
 * host folders with each_file and hand each regular file to a copy tool or a staging folder. The
 * partition maker works on finished images: it plans the offsets, writes the table, then copies
 * each content to its place. The remaining makers convert or cut one raw image. Host paths go
 * through shell_quoted before they enter a command.
 */
#include "support/image/image_builder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace volrec::test {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so a quote in the name closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

uint64_t size_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("no such file: " + path);
  return static_cast<uint64_t>(st.st_size);
}

// Copies the content of each placed folder (its files, not the folder itself) with fn.
template <typename Fn>
void each_file(const std::vector<FolderPlacement>& folders, Fn fn) {
  // The destination handed to fn ends in a slash, so a caller may append a file name directly:
  // "/DVR" becomes "/DVR/", while the root stays "/". Subfolders are skipped, not descended into.
  for (const auto& [host, inside] : folders)
    for (const auto& e : std::filesystem::directory_iterator(host))
      if (e.is_regular_file()) fn(e.path().string(), inside == "/" ? "/" : inside + "/");
}

}  // namespace

void run_tool(const std::string& command) {
  const std::string line = "PATH=\"$PATH:/sbin:/usr/sbin\" MTOOLS_SKIP_CHECK=1 " + command + " 2>&1";
  std::FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run: " + command);
  std::string out;
  std::array<char, 512> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // The output is read to its end first, since a child blocked on a full pipe would never exit.
  // pclose returns a wait status, not the bare exit code: a tool that exits with 1 is reported as
  // 256.
  const int rc = ::pclose(p);
  if (rc != 0) throw std::runtime_error("failed (" + std::to_string(rc) + "): " + command + "\n" + out);
}

bool have_tool(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/", "/usr/local/bin/"})
    if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
  return false;
}

void make_fat_image(const std::string& image, unsigned size_mib, const std::vector<FolderPlacement>& folders,
                    int fat_bits) {
  // mkfs.vfat -C creates the file itself and refuses one that exists. Its size argument counts
  // KiB, so 64 MiB is passed as 65536.
  std::filesystem::remove(image);
  run_tool("mkfs.vfat -F " + std::to_string(fat_bits) + " -C " + shell_quoted(image) + " " +
           std::to_string(size_mib * 1024) + " >/dev/null");
  // The folders must exist before mcopy runs. mmd makes one level at a time, so a nested folder
  // needs its parent placed earlier in the list.
  for (const auto& [host, inside] : folders)
    if (inside != "/") run_tool("mmd -i " + shell_quoted(image) + " ::" + shell_quoted(inside));
  each_file(folders, [&](const std::string& file, const std::string& dest) {
    run_tool("mcopy -i " + shell_quoted(image) + " " + shell_quoted(file) + " ::" + shell_quoted(dest));
  });
}

void make_ext4_image(const std::string& image, unsigned size_mib, const std::vector<FolderPlacement>& folders) {
  // mke2fs -d fills the file system from a host folder, so the placements are first gathered in a
  // staging tree beside the image, which is deleted before and after use.
  const std::string root = image + ".root";
  std::filesystem::remove_all(root);
  each_file(folders, [&](const std::string& file, const std::string& dest) {
    const std::string to = root + dest;
    std::filesystem::create_directories(to);
    std::filesystem::copy_file(file, to + std::filesystem::path(file).filename().string());
  });
  // With no files to copy the loop creates nothing, yet mke2fs still needs the folder to exist.
  std::filesystem::create_directories(root);
  std::filesystem::remove(image);
  run_tool("mke2fs -q -F -t ext4 -d " + shell_quoted(root) + " " + shell_quoted(image) + " " + std::to_string(size_mib) + "M");
  std::filesystem::remove_all(root);
}

void make_ntfs_image(const std::string& image, unsigned size_mib, const std::string& folder) {
  std::filesystem::remove(image);
  // mkntfs formats an existing file and takes the volume's size from it, so the sparse file is
  // made first.
  run_tool("truncate -s " + std::to_string(size_mib) + "M " + shell_quoted(image));
  run_tool("mkntfs -F -f -q " + shell_quoted(image) + " >/dev/null");
  each_file({{folder, "/"}}, [&](const std::string& file, const std::string&) {
    run_tool("ntfscp -f " + shell_quoted(image) + " " + shell_quoted(file) + " " +
             shell_quoted(std::filesystem::path(file).filename().string()) + " >/dev/null");
  });
}

std::vector<PartitionLayout> make_partitioned_image(const std::string& image, bool gpt,
                                                    const std::vector<PartitionPlan>& parts) {
  std::vector<PartitionLayout> out;
  std::string script = std::string("label: ") + (gpt ? "gpt" : "dos") + "\n";
  // The first MiB is left to the partition table; each partition then starts where the one before
  // it ends.
  uint64_t at = kMiB;
  for (const auto& p : parts) {
    // Rounds the content up to whole MiB, so a 1.5 MiB image gets a 2 MiB partition. The script
    // counts 512-byte sectors: a start of 1 MiB is written as 2048.
    const uint64_t len = (size_of(p.content) + kMiB - 1) / kMiB * kMiB;
    out.push_back({at, len});
    script += "start=" + std::to_string(at / 512) + ", size=" + std::to_string(len / 512) + ", type=" + p.type + "\n";
    at += len;
  }
  std::filesystem::remove(image);
  // Room for the backup GPT at the end.
  run_tool("truncate -s " + std::to_string(at + kMiB) + " " + shell_quoted(image));
  run_tool("printf " + shell_quoted(script) + " | sfdisk -q " + shell_quoted(image));
  // Runs after the table is written: notrunc keeps what the image already holds, and sparse skips
  // zero blocks, which the freshly made file reads as zeros anyway. The starts are whole MiB, so
  // the division for seek is exact.
  for (size_t i = 0; i < parts.size(); ++i)
    run_tool("dd if=" + shell_quoted(parts[i].content) + " of=" + shell_quoted(image) + " bs=1M seek=" +
             std::to_string(out[i].start / kMiB) + " conv=notrunc,sparse status=none");
  return out;
}

void make_e01(const std::string& raw, const std::string& target, const std::string& compression,
              uint64_t segment_bytes) {
  run_tool("ewfacquire -u -q -t " + shell_quoted(target) + " -c " + compression + " -S " + std::to_string(segment_bytes) +
           " -d sha1 -C case -D fixture -e examiner -E 1 -N notes " + shell_quoted(raw) + " >/dev/null");
}

void make_split(const std::string& raw, const std::string& prefix, uint64_t bytes) {
  // Cut as split -b -d -a 3 --numeric-suffixes=1 cuts, but keeping the holes of a sparse
  // disk (a recorder disk's image is mostly unwritten).
  const uint64_t total = size_of(raw);
  // The dd path below counts in blocks of 1 MiB and can cut only at whole MiB, so other sizes go
  // to split.
  if (bytes % kMiB != 0) {
    run_tool("split -b " + std::to_string(bytes) + " -d -a 3 --numeric-suffixes=1 " + shell_quoted(raw) + " " +
             shell_quoted(prefix + "."));
    return;
  }
  // A 5 MiB disk cut at 2 MiB gives .001 and .002 of 2 MiB and .003 of 1 MiB; the last length
  // comes from the min below.
  for (uint64_t at = 0, n = 1; at < total; at += bytes, ++n) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".%03u", static_cast<unsigned>(n));
    const std::string part = prefix + suffix;
    std::filesystem::remove(part);
    run_tool("dd if=" + shell_quoted(raw) + " of=" + shell_quoted(part) + " bs=1M skip=" + std::to_string(at / kMiB) +
             " count=" + std::to_string(bytes / kMiB) + " conv=sparse status=none");
    // dd leaves a hole at the end of a part unwritten; the part must still have its length.
    run_tool("truncate -s " + std::to_string(std::min(bytes, total - at)) + " " + shell_quoted(part));
  }
}

void make_qemu_image(const std::string& raw, const std::string& out, const std::string& format) {
  run_tool("qemu-img convert -f raw -O " + format + " " + shell_quoted(raw) + " " + shell_quoted(out));
}

void make_aff(const std::string& raw, const std::string& out) {
  // affconvert takes its input for raw by the name's extension only.
  const std::string link = out + ".source.raw";
  std::filesystem::remove(link);
  // A relative link target would be looked up from the link's own folder, not the working
  // directory, so the path is made absolute.
  std::filesystem::create_symlink(std::filesystem::absolute(raw), link);
  run_tool("affconvert -q -o " + shell_quoted(out) + " " + shell_quoted(link) + " >/dev/null");
  std::filesystem::remove(link);
}

}  // namespace volrec::test

// The same leaks of libewf that scripts/test.d/valgrind.supp names, for LeakSanitizer in the
// sanitizer builds of every program that builds images (the sanitizer runtime looks the
// function up in the program, so it must be visible there).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libewf_chunk_data_initialize\nleak:libewf_glob\n";
}
