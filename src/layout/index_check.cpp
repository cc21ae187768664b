#include "layout/index_check.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/bytes.h"
#include "core/corrupt.h"
#include "core/debug.h"
#include "disk/hd_file.h"
#include "layout/disk_info.h"
#include "layout/index_records.h"
#include "layout/moro_index.h"
#include "layout/recording_names.h"
#include "layout/saba_index.h"

namespace volrec {
namespace {

// What tells the two layouts' checks apart besides their geometry: the recorder's own
// messages, and a trace line only the Moro check writes.
struct CheckStyle {
  const IndexGeometry& g;
  const char* length_message;
  const char* sum_message;  // takes the copy number
  bool trace_sums;
};

const CheckStyle kSabaCheck{kSabaIndex, "The length of Index file is error!",
                            "mox --- Index %d file  sum is error!\n", false};
const CheckStyle kMoroCheck{kMoroIndex, "mox --- The length of Index file is error!",
                            "mox --- Index %d file  sum is error", true};

constexpr uint32_t kMaxHeaderSize =
    kSabaHeaderSize > kMoroHeaderSize ? kSabaHeaderSize : kMoroHeaderSize;
constexpr uint32_t kMaxNamedBytes = kSabaEntryCount * kSabaSegmentSize;
static_assert(kMaxNamedBytes >= kMoroEntryCount * kMoroSegmentSize);

// `h` is the copy when it is already open; a sound copy is handed back through it.
bool copy_is_sound(const char* folder, int copy, const CheckStyle& style, HdPtr& h) {
  const IndexGeometry& g = style.g;
  if (!h) {
    char full[kDiskPathSize];
    if (!compose_path(full, sizeof full, folder, kIndexFileNames[copy])) return false;
    h.reset(HD_OpenFile(full, OSAL_OPEN_READ, 0));
  }
  if (!h) return false;

  // A short header leaves zeros behind and then fails the length test below.
  unsigned char header[kMaxHeaderSize] = {};
  if (hd_read_at(h.get(), 0, header, g.header_size) == -1) return false;
  long long length = 0;
  if (HD_FileSeek(h.get(), 0, OSAL_SEEK_END, &length) == -1) return false;

  const IdxFileHeader hdr = decode_idx_header(g, header);
  const uint64_t n = hdr.file_count;
  if (length < 0 || static_cast<uint64_t>(length) != g.file_length(n) || hdr.ring_start >= n ||
      hdr.ring_end >= n) {
    HD_OutputDebug(HD_LOG_DEBUG, "%s", style.length_message);
    note_corrupt("index copy's length or ring does not fit its file count");
    return false;
  }

  // The segment record each channel entry names, in the entry's slot. These reads are not
  // checked: a record that cannot be read sums as zeros.
  unsigned char named[kMaxNamedBytes] = {};
  for (uint32_t k = 0; k < g.entry_count; ++k) {
    const IdxChannelEntry e = decode_channel_entry(record_view<kEntryDecodedSize>(header + g.entry_offset(k)));
    if (e.file_number == kNoEntryFile) continue;
    const uint64_t at = g.segment_offset(n, e.file_number, e.last_segment);
    hd_read_at(h.get(), at, named + k * g.segment_size, g.segment_size);
  }

  const uint32_t sum =
      g_checkByteSum(header, g.checksum_at) + g_checkByteSum(named, g.entry_count * g.segment_size);
  if (style.trace_sums) {
    HD_OutputDebug(HD_LOG_DEBUG,
                   "mox --- Index %d file  sum is error. iSum:%d IdxFileHeader.checksum:%d ", copy,
                   static_cast<int>(sum), static_cast<int>(hdr.checksum));
  }
  if (sum != hdr.checksum) {
    HD_OutputDebug(HD_LOG_DEBUG, style.sum_message, copy);
    note_corrupt("index copy fails its checksum");
    return false;
  }
  return true;
}

// Checks both copies; with `keep`, the sound ones stay open there (an unsound copy is closed
// before the next one is opened, as always).
int check_copies(const char* folder, const CheckStyle& style, HdPtr (*keep)[2], HdPtr opened00) {
  HdPtr h[2] = {std::move(opened00), nullptr};
  if (folder == nullptr) return IDX_NONE_SOUND;
  bool sound[2];
  for (int copy = 0; copy < 2; ++copy) {
    sound[copy] = copy_is_sound(folder, copy, style, h[copy]);
    if (!sound[copy] || keep == nullptr) h[copy].reset();
  }
  if (keep != nullptr) {
    (*keep)[0] = std::move(h[0]);
    (*keep)[1] = std::move(h[1]);
  }
  if (sound[0] && sound[1]) return IDX_BOTH;
  if (sound[0]) return IDX_ONLY_00;
  if (sound[1]) return IDX_ONLY_01;
  return IDX_NONE_SOUND;
}

const CheckStyle* style_of(int kind) {
  switch (kind) {
    case IDX_KIND_MORO:
      return &kMoroCheck;
    case IDX_KIND_SABA:
      return &kSabaCheck;
    default:
      return nullptr;
  }
}

}  // namespace

int CheckIdxFiles_Saba(const char* folder) { return check_copies(folder, kSabaCheck, nullptr, {}); }

int CheckIdxFiles_Moro(const char* folder) { return check_copies(folder, kMoroCheck, nullptr, {}); }

int CheckIdxFiles(const char* folder, int kind) {
  const CheckStyle* style = style_of(kind);
  return style ? check_copies(folder, *style, nullptr, {}) : IDX_NONE_SOUND;
}

void check_index_copies(const char* folder, int kind, CheckedIndex* out, HdPtr opened00) {
  if (out == nullptr) return;
  *out = CheckedIndex{};
  const CheckStyle* style = style_of(kind);
  if (style == nullptr) return;
  out->kind = kind;
  std::snprintf(out->folder, sizeof out->folder, "%s", folder ? folder : "");
  out->sound = check_copies(folder, *style, &out->copies, std::move(opened00));
}

HdPtr CheckedIndex::take_chosen() {
  const char* name = sound_index_name(sound);
  if (name == nullptr) return nullptr;
  return std::move(copies[name == kIndexFileNames[1] ? 1 : 0]);
}

const char* sound_index_name(int check_result) {
  switch (check_result) {
    case IDX_ONLY_01:
      return kIndexFileNames[1];
    case IDX_ONLY_00:
    case IDX_BOTH:
      return kIndexFileNames[0];
    default:
      return nullptr;
  }
}

}  // namespace volrec
