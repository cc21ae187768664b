// The exported index check: is the index of the disk a path lies on sound?
#include <cstring>

#include "core/last_error.h"
#include "layout/disk_info.h"
#include "layout/index_check.h"
#include "layout/recording_names.h"
#include "volrec/volrec.h"

namespace {

constexpr size_t kMaxCheckPath = 100;

}  // namespace

extern "C" VOLREC_API int VOLREC_CheckIndex(const char* path) {
  using namespace volrec;
  if (path == nullptr || std::strlen(path) > kMaxCheckPath) {
    set_last_error(VOLREC_ERR_PATH);
    return 0;
  }
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    set_last_error(VOLREC_ERR_ARGUMENT);
    return 0;
  }
  // The folder is what comes before the last "/", less one more "/" if it ends with one:
  // result names are folder "//" name, so any file path inside the folder will do.
  char folder[kDiskPathSize] = {};
  size_t len = static_cast<size_t>(slash - path);
  std::memcpy(folder, path, len);
  if (len > 0 && folder[len - 1] == '/') folder[--len] = '\0';

  if (CheckDirName(folder) < 0) {
    set_last_error(VOLREC_ERR_PATH);
    return 0;
  }
  int result;
  switch (GetHDVerion(folder)) {
    case -1:
      return 0;  // GetHDVerion has said why
    case LAYOUT_MORO:
      result = CheckIdxFiles_Moro(folder);
      break;
    case LAYOUT_SABA:
      result = CheckIdxFiles_Saba(folder);
      break;
    case LAYOUT_V20:
      return 1;  // a v2.0 disk keeps no index files of this kind
    default:
      set_last_error(VOLREC_ERR_VERSION);
      return 0;
  }
  if (result == IDX_NONE_SOUND) {
    set_last_error(VOLREC_ERR_CHECK);
    return 0;
  }
  return 1;
}
