"""The C interface of libvolrec.so, as ctypes sees it: the library, its records and its
functions. Everything else in the package is built on this module."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
from pathlib import Path
from typing import Iterator, List, Optional

SONAME = "libvolrec.so.0"


class TimePara(ctypes.Structure):
    """TIME_PARA: a calendar reading without a zone."""

    _fields_ = [
        ("year", ctypes.c_int32),
        ("month", ctypes.c_int32),
        ("day", ctypes.c_int32),
        ("hour", ctypes.c_int32),
        ("minute", ctypes.c_int32),
        ("second", ctypes.c_int32),
    ]


class FindData(ctypes.Structure):
    """FIND_DATA: one file-search result (136 bytes)."""

    _fields_ = [
        ("file_name", ctypes.c_char * 100),
        ("start_time", ctypes.c_char * 16),
        ("end_time", ctypes.c_char * 16),
        ("file_size", ctypes.c_uint32),
    ]


class FindLack(ctypes.Structure):
    """VOLREC_FIND_LACK: one thing a file search passed over that its index names."""

    _fields_ = [
        ("reason", ctypes.c_uint32),
        ("file_number", ctypes.c_uint32),
        ("segment", ctypes.c_uint32),
        ("count", ctypes.c_uint32),
        ("offset", ctypes.c_uint64),
        ("address", ctypes.c_uint64),
        ("guid", ctypes.c_uint8 * 16),
        ("path", ctypes.c_char * 260),
    ]


class LogLack(ctypes.Structure):
    """VOLREC_LOG_LACK: one thing a log search passed over."""

    _fields_ = [
        ("reason", ctypes.c_uint32),
        ("store", ctypes.c_uint32),
        ("block", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("offset", ctypes.c_uint64),
        ("bytes", ctypes.c_uint64),
        ("time", TimePara),
        ("path", ctypes.c_char * 260),
    ]


class DvrLog(ctypes.Structure):
    """DVRLOG: one log-search result (68 bytes)."""

    _fields_ = [
        ("time", ctypes.c_char * 16),
        ("major_type", ctypes.c_uint32),
        ("minor_type", ctypes.c_uint32),
        ("local_name", ctypes.c_char * 16),
        ("remote_name", ctypes.c_char * 16),
        ("remote_address", ctypes.c_uint32),
        ("parameter", ctypes.c_uint32),
        ("detail1", ctypes.c_uint8),
        ("detail2", ctypes.c_uint8),
        ("detail3", ctypes.c_uint8),
        ("detail4", ctypes.c_uint8),
    ]


class DiskInfoRecord(ctypes.Structure):
    """VOLREC_DISK_INFO: a disk's layout and, on v2.0 disks, its disk information record."""

    _fields_ = [
        ("layout", ctypes.c_int32),
        ("raw", ctypes.c_int32),
        ("marker", ctypes.c_int32),
        ("info_copies", ctypes.c_int32 * 2),
        ("main_log_offset", ctypes.c_uint64),
        ("cur_log_offset", ctypes.c_uint64),
        ("file_area_start", ctypes.c_uint64),
        ("file_block_size", ctypes.c_uint64),
        ("index0_offset", ctypes.c_uint64),
        ("index1_offset", ctypes.c_uint64),
    ]


class RecoveredFileRecord(ctypes.Structure):
    """VOLREC_RECOVERED_FILE: a recording the live index no longer reaches, with evidence."""

    _fields_ = [
        ("file_name", ctypes.c_char * 100),
        ("start_time", ctypes.c_char * 16),
        ("end_time", ctypes.c_char * 16),
        ("channel", ctypes.c_uint32),
        ("layout", ctypes.c_uint32),
        ("record_type", ctypes.c_uint32),
        ("encoder", ctypes.c_uint32),
        ("file_number", ctypes.c_uint32),
        ("segment", ctypes.c_uint32),
        ("source", ctypes.c_uint32),
        ("checks", ctypes.c_uint32),
        ("confidence", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("record_file", ctypes.c_char * 64),
        ("record_offset", ctypes.c_uint64),
        ("data_start", ctypes.c_uint64),
        ("data_end", ctypes.c_uint64),
        ("intact_end", ctypes.c_uint64),
        ("stale_keys", ctypes.c_uint32),
        ("key_copy", ctypes.c_uint32),
        ("key_block", ctypes.c_uint64),
        ("key_offset", ctypes.c_uint64),
    ]


class RecoveredLogRecord(ctypes.Structure):
    """VOLREC_RECOVERED_LOG: a log entry outside the log's live part, with evidence."""

    _fields_ = [
        ("log", DvrLog),
        ("source", ctypes.c_uint32),
        ("checks", ctypes.c_uint32),
        ("confidence", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("record_file", ctypes.c_char * 64),
        ("offset", ctypes.c_uint64),
    ]


CHANNEL_UNKNOWN = 0xFFFFFFFF

assert ctypes.sizeof(FindData) == 136 and ctypes.sizeof(DvrLog) == 68

STREAM_TYPE_HEADER = 1
STREAM_TYPE_DATA = 2
MEDIA_HEADER_SIZE = 40

# void (*)(long handle, unsigned long type, unsigned char* data, unsigned long length, void* user)
StreamCallbackEx = ctypes.CFUNCTYPE(
    None, ctypes.c_long, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ubyte), ctypes.c_ulong,
    ctypes.c_void_p)

DiskPaths = ctypes.c_char_p * 4


def _candidates() -> Iterator[str]:
    """Where the library may be, in the order tried."""
    here = Path(__file__).resolve().parent
    yield str(here / SONAME)  # shipped beside the package
    build_dirs: List[Path] = []
    if os.environ.get("VOLREC_BUILD_DIR"):
        build_dirs.append(Path(os.environ["VOLREC_BUILD_DIR"]))
    build_dirs.append(here.parent.parent / "build")  # python/volrec inside a source tree
    for b in build_dirs:
        yield str(b / "src" / SONAME)
    for prefix in dict.fromkeys([sys.prefix, sys.base_prefix]):
        yield str(Path(prefix) / "lib" / SONAME)
    # Installed: the dynamic loader's own search (ld.so.cache, LD_LIBRARY_PATH).
    yield ctypes.util.find_library("volrec") or SONAME


def load_library() -> ctypes.CDLL:
    """Loads libvolrec.so: the file VOLREC_LIBRARY names when it is set, else the first of
    beside the package, the build tree, the Python prefix, and the system's library path."""
    explicit = os.environ.get("VOLREC_LIBRARY")
    tried = [explicit] if explicit else list(_candidates())
    errors = []
    for path in tried:
        if os.sep in path and not os.path.exists(path):
            continue
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            errors.append(f"{path}: {e}")
            continue
        _declare(lib)
        return lib
    raise OSError("libvolrec.so.0 not found (set VOLREC_LIBRARY to its path); tried: "
                  + ("; ".join(errors) if errors else ", ".join(tried)))


def _declare(lib: ctypes.CDLL) -> None:
    c_int, c_uint, c_char_p = ctypes.c_int, ctypes.c_uint, ctypes.c_char_p
    P = ctypes.POINTER
    sigs = {
        "VOLREC_GetLastError": (ctypes.c_uint32, []),
        "VOLREC_GetDiskInfo": (c_int, [c_char_p, P(DiskInfoRecord)]),
        "VOLREC_CheckIndex": (c_int, [c_char_p]),
        "VOLREC_FindFile": (c_int, [c_char_p, c_uint, c_uint, P(TimePara), P(TimePara)]),
        "VOLREC_FindNextFile": (c_int, [c_int, P(FindData)]),
        "VOLREC_FindClose": (c_int, [c_int]),
        "VOLREC_FindFileLacks": (c_int, [c_int, ctypes.c_uint32, P(FindLack),
                                         P(ctypes.c_uint64)]),
        "VOLREC_FindLog": (c_int, [c_char_p, ctypes.c_ubyte, c_uint, c_uint, P(TimePara),
                                   P(TimePara)]),
        "VOLREC_FindNextLog": (c_int, [c_int, P(DvrLog)]),
        "VOLREC_FindLogLacks": (c_int, [c_int, ctypes.c_uint32, P(LogLack), P(ctypes.c_uint64)]),
        "VOLREC_FindLogClose": (c_int, [c_int]),
        "VOLREC_GetStreamByFileEx": (c_int, [c_char_p, c_uint, c_uint, StreamCallbackEx,
                                             ctypes.c_void_p]),
        "VOLREC_GetStreamByTimeEx": (c_int, [DiskPaths, P(TimePara), P(TimePara), c_int, c_uint,
                                             StreamCallbackEx, ctypes.c_void_p]),
        "VOLREC_SetStreamCallBackEx": (c_int, [c_int, StreamCallbackEx]),
        "VOLREC_SetPosByTime": (c_int, [c_int, P(TimePara)]),
        "VOLREC_SetPos": (c_int, [c_int, c_uint]),
        "VOLREC_GetPos": (c_int, [c_int]),
        "VOLREC_GetStreamPause": (c_int, [c_int, c_uint]),
        "VOLREC_Stop": (c_int, [c_int]),
        "VOLREC_FindRecoveredFile": (c_int, [c_char_p, c_uint, P(TimePara), P(TimePara)]),
        "VOLREC_FindNextRecoveredFile": (c_int, [c_int, P(RecoveredFileRecord)]),
        "VOLREC_FindRecoveredFileClose": (c_int, [c_int]),
        "VOLREC_GetRecoveredFileFlags": (c_int, [c_int]),
        "VOLREC_FindRecoveredLog": (c_int, [c_char_p, P(TimePara), P(TimePara)]),
        "VOLREC_FindNextRecoveredLog": (c_int, [c_int, P(RecoveredLogRecord)]),
        "VOLREC_FindRecoveredLogClose": (c_int, [c_int]),
        "VOLREC_GetRecoveredLogFlags": (c_int, [c_int]),
    }
    for name, (restype, argtypes) in sigs.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes


_lib: Optional[ctypes.CDLL] = None


def lib() -> ctypes.CDLL:
    """The library, loaded on first use."""
    global _lib
    if _lib is None:
        _lib = load_library()
    return _lib
