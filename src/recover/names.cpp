#include <cstdio>

#include "core/time.h"
#include "layout/recording_names.h"
#include "recover/scan.h"

namespace volrec::recover {

void format_seconds(uint32_t seconds, char (&out)[16]) {
  const TIME_PARA t = g_TimetToTimepara(static_cast<long>(seconds));
  std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
}

bool name_item(const char* disk_path, uint32_t start, uint32_t end, VOLREC_RECOVERED_FILE* item) {
  // The live result name with "rc" for "ch": the by-file streams read the same record the
  // scan read, so the name plays exactly these bytes.
  const unsigned channel = item->channel <= 64 ? item->channel : kUnknownChannelDigits;
  const ResultNamePrefix prefix =
      result_name_prefix(disk_path, static_cast<int>(channel), NameKind::Recovered);
  static_assert(sizeof item->file_name == kResultNameSize);
  if (!result_name_fits(prefix, item->file_number)) return false;
  format_result_name(item->file_name, prefix, item->file_number, item->segment, item->record_type);
  format_seconds(start, item->start_time);
  format_seconds(end, item->end_time);
  return true;
}

}  // namespace volrec::recover
