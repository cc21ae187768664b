// The v2.0 file search over a disk whose disk information record, block records and freed
// index blocks are the fuzzer's, in a folder and on a raw disk read in whole sectors.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/time.h"
#include "oracle.h"
#include "runtime/hooks.h"
#include "search/find_file_v20.h"
#include "support/v20/v20_disk.h"
#include "writers/stream_disk_builder.h"
#include "recover_fuzz.h"
#include "v20_search_fuzz.h"
#include "volrec/volrec.h"

namespace {

using namespace volrec;
using fuzz::Bytes;

// Keeps one v2.0 disk, as a folder and as a raw image, for the whole run and changes only small
// places in it for each input. The input's patches go in first, then the public search, the index
// check, the search class itself and the recovery all run over the patched disk. When the patches
// go out of scope the old bytes return, so one input does not affect the next. Building the disk
// once avoids rewriting it for every input.
struct Template {
  writers::V20Disk disk;
  std::string folder, image;
};

writers::V20Disk template_disk() {
  writers::V20Disk d;
  using writers::v20_seg;
  const uint32_t t = fuzz::kV20T0;
  d.add_recording(fuzz::kV20Channel, 0,
                  {v20_seg(1, t, t + 60, 0, 4000), v20_seg(2, t + 60, t + 120, 4000, 9000)});
  d.add_recording(fuzz::kV20Channel, 1, {v20_seg(1, t + 200, t + 260, 0, 3000)}, 1);
  // Block 2: a recording no live key names any more. The keys the recorder deleted (channel
  // 2's, and one of channel 3 naming live block 0) stay in the index blocks they freed.
  writers::V20Block lost;
  lost.number = 2;
  const writers::TimedStream st = writers::ps_key_frames(t + 400, 10);
  lost.data = st.bytes;
  lost.segments = {v20_seg(1, t + 400, t + 410, 0, static_cast<uint32_t>(st.bytes.size()))};
  // Pushed straight into the block list, not through add_recording, so that the live index gets no
  // key for it.
  d.blocks.push_back(lost);
  // This leaves 88 keys, for f = 2 to 89, of which only the first names a block this disk holds.
  for (uint32_t f = 2; f < 90; ++f) d.deleted_keys.push_back({writers::make_guid(2), d.address(f), 16, 0, 0});
  d.deleted_keys.push_back({writers::make_guid(3), d.address(0), 16, 0, 0});
  return d;
}

// Built on the first call and kept until the process ends. The files live in the scratch folder,
// so this target must not clear it between inputs.
const Template& the_template() {
  static const Template* t = [] {
    auto* t = new Template;
    t->disk = template_disk();
    fuzz::Scratch& s = fuzz::Scratch::get();
    t->folder = s.path("folder");
    t->image = s.path("disk.img");
    ::mkdir(t->folder.c_str(), 0755);
    test::write_v20_folder(t->folder, t->disk);
    test::write_v20_image(t->image, t->disk);
    return t;
  }();
  return *t;
}

// Up to n bytes at an offset of a file (fewer where it ends).
Bytes read_bytes(const std::string& path, uint64_t at, size_t n) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  Bytes out(n, 0);
  const ssize_t got = ::pread(fd, out.data(), out.size(), static_cast<off_t>(at));
  // A failed read gives an empty result, which the callers treat like a file that ends before the
  // offset.
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  ::close(fd);
  return out;
}

// Writes bytes at an offset of a file and keeps what was there, to put back afterwards.
class Patches {
 public:
  void write(const std::string& path, uint64_t at, const Bytes& bytes) {
    // The old bytes must be read before the write replaces them.
    Bytes old = read_bytes(path, at, bytes.size());
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) std::abort();
    if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(bytes.size()))
      std::abort();
    ::close(fd);
    undo_.push_back({path, at, std::move(old)});
  }
  ~Patches() {
    // Undone last first, because patches may overlap. If a byte 5 becomes 1 and then 2, the saved
    // values are 5 and 1; going backwards writes 1 and then 5, while going forwards would leave 1.
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
      const int fd = ::open(it->path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) std::abort();
      if (::pwrite(fd, it->old.data(), it->old.size(), static_cast<off_t>(it->at)) < 0) std::abort();
      ::close(fd);
    }
  }

 private:
  struct Undo {
    std::string path;
    uint64_t at;
    Bytes old;
  };
  std::vector<Undo> undo_;
};

// The search's own results: each lies inside its block (the block's file in a folder, its
// place on the raw disk); and narrowing to a window inside the recordings' times moves the
// first and last results only inward.
void check_search(const std::string& disk, const fuzz::V20Input& in) {
  CFindFile_V20_HardDisk search;
  const TIME_PARA from{2000, 1, 1, 0, 0, 0}, to{2037, 12, 31, 23, 59, 59};
  if (search.FindVideoFile(disk.c_str(), in.channel, in.type, &from, &to) != 0) return;
  // The block size and area start can come from the input's own record, so the sums are done in
  // 128 bits, where a 64-bit one could wrap and make a wrong offset look right.
  const unsigned __int128 size = search.file_block_size();
  std::vector<_FileList> found;
  _FileList result{};
  for (uint32_t i = 0; search.peek_result(i, &result); ++i) {
    const _FileList* n = &result;
    const unsigned __int128 base =
        search.search_mode() == CFindFile_V20_HardDisk::kModeRaw
            ? search.file_area_start() + static_cast<unsigned __int128>(n->file_number) * size
            : 0;
    // Both ends of the block are allowed, since an end offset may equal the block's end. In folder
    // form the base is 0, as offsets count from the start of the block's own file.
    auto inside = [&](uint64_t a, uint64_t b) { return a >= base && a <= base + size && b >= base && b <= base + size; };
    fuzz::require(inside(n->start_offset, n->end_offset), "a v2.0 result's data lies inside its block");
    fuzz::require(inside(n->frame_info_start, n->frame_info_end),
                  "a v2.0 result's frame-information area lies inside its block");
    found.push_back(*n);
  }
  if (found.empty()) return;
  // With the template's own records, +10 falls in the first segment (0 to 60) and +230 in the
  // second recording (200 to 260), so both outer results get cut.
  const TIME_PARA a = g_TimetToTimepara(fuzz::kV20T0 + 10), b = g_TimetToTimepara(fuzz::kV20T0 + 230);
  search.PreciseByTime(&a, &b);
  _FileList first{}, last{};
  // Narrowing must still leave a result to peek at; if either call fails, the check below fails
  // too.
  const bool whole = search.peek_result(0, &first) &&
                     search.peek_result(search.results_left() - 1, &last);
  for (const auto& [now, was] : {std::pair{&first, found.front()}, std::pair{&last, found.back()}}) {
    fuzz::require(whole && now->start_offset >= was.start_offset &&
                      now->end_offset <= was.end_offset,
                  "a narrowed result lies inside the result it narrowed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Template& t = the_template();
  const fuzz::V20Input in = fuzz::parse_v20_input(data, size);
  const bool raw = in.flags & fuzz::kV20Raw;
  {
    // Declared before the hooks so that it is destroyed after them, once every search has finished
    // with the patched disk.
    Patches patches;
    if (in.flags & fuzz::kV20OwnDiskInfo) {
      Bytes info = in.disk_info;
      // The record is made exactly one 512-byte sector, padded with zeros or cut.
      info.resize(512, 0);
      if (in.flags & fuzz::kV20ResignInfo) {
        // The sum covers bytes 4 to 511 and is stored low byte first in bytes 0 to 3, so 0x1234
        // becomes 34 12 00 00. Without it, most changed records would stop at the checksum.
        const uint32_t sum = g_checkByteSum(info.data() + 4, 508);
        for (int i = 0; i < 4; ++i) info[i] = static_cast<unsigned char>(sum >> (8 * i));
      }
      if (raw)
        patches.write(t.image, 512, info);
      else
        patches.write(t.folder + "/ZELDISK00.bin", 0, info);
    }
    for (const auto& tb : in.tree) {
      const std::string path = raw ? t.image : t.folder + (tb.copy == 0 ? "/INDEX00.bin" : "/INDEX01.bin");
      const uint64_t start = raw ? (tb.copy == 0 ? t.disk.index0_offset : t.disk.index1_offset) : 0;
      const Bytes head = read_bytes(path, start, fuzz::kV20TreeBlock);
      // The tree's first block holds the block count at byte 96. A count under 2 is skipped, as
      // the modulo below would otherwise divide by zero.
      const uint64_t blocks = head.size() == fuzz::kV20TreeBlock ? get_u64(head.data() + 96) : 0;
      if (blocks < 2) continue;
      // Maps any number to a block after the first: with 10 blocks, 12 gives 1 + 12 % 9 = 4.
      const uint64_t at = start + (1 + tb.block % (blocks - 1)) * fuzz::kV20TreeBlock;
      const Bytes type = read_bytes(path, at, 4);
      // Only blocks of type 3, the freed ones, are patched, so the live tree stays as built.
      if (type.size() == 4 && get_u32(type.data()) == 3) patches.write(path, at + tb.at, tb.bytes);
    }
    for (const auto& a : in.areas) {
      if (raw)
        patches.write(t.image, writers::v20_file_record_offset(t.disk, a.block, true), a.bytes);
      else
        patches.write(writers::v20_block_file(t.folder, a.block),
                      writers::v20_file_record_offset(t.disk, a.block, false), a.bytes);
    }
    runtime::Hooks hooks;
    std::string disk = t.folder;
    if (raw) {
      hooks = test::v20_device_hooks(test::kV20Device, t.image);
      disk = test::kV20Device;
    }
    runtime::ScopedHooks scoped(hooks);
    TIME_PARA from{2000, 1, 1, 0, 0, 0}, to{2037, 12, 31, 23, 59, 59};
    // A negative handle means there is nothing to step through or close; the checks after it run
    // either way.
    const int h = VOLREC_FindFile(disk.c_str(), in.channel, in.type, &from, &to);
    if (h >= 0) {
      FIND_DATA d;
      while (VOLREC_FindNextFile(h, &d) == 1) {
      }
      VOLREC_FindClose(h);
    }
    VOLREC_CheckIndex((disk + "//x").c_str());
    check_search(disk, in);
    fuzz::recover_files(disk);
  }
  return 0;
}
