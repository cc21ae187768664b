"""volrec: read the disks of the recorder family (Moro, Saba and v2.0 layouts) from Python.

A binding over libvolrec.so (ctypes, no compiled extension). The library is found through
VOLREC_LIBRARY, beside this package, in a build tree, or where the system installs it.

    import volrec
    disk = volrec.Disk("/cases/17/v20.img")
    for rec in disk.find(channel=1, start="2010-06-15T12:00", end="2010-06-15T13:00"):
        rec.save(f"{rec.start:%H%M%S}.mpg")

Every failure of the library raises VolrecError, with the library's code and its name.
"""

from .disk import (Disk, DiskInfo, FileSearch, Found, Lack, LACK_REASONS, LogEntry, LogLack, LOG_LACK_REASONS, LogSearch, Recording,
                   LOG_SEARCH_ALL, LOG_SEARCH_BY_TIME, LOG_SEARCH_BY_TYPE,
                   LOG_SEARCH_BY_TYPE_TIME, MAJOR_TYPE_NAMES)
from .errors import ERROR_NAMES, VolrecError, last_error
from .stream import ByTimeStream, SaveResult, Stream, by_time
from ._native import load_library
from .recover import (Evidence, RecoveredFileSearch, RecoveredLogEntry, RecoveredLogSearch,
                      RecoveredRecording, StaleKey)
from .image import FileSystem, Image, ImageDisk, Partition, VerifyResult

__version__ = "0.1.0"

__all__ = [
    "Disk", "DiskInfo", "FileSearch", "Found", "Lack", "LACK_REASONS", "LogEntry", "LogLack", "LOG_LACK_REASONS", "LogSearch", "Recording", "Stream",
    "ByTimeStream", "SaveResult", "VolrecError", "by_time", "last_error", "load_library",
    "ERROR_NAMES", "MAJOR_TYPE_NAMES", "LOG_SEARCH_ALL", "LOG_SEARCH_BY_TYPE",
    "LOG_SEARCH_BY_TIME", "LOG_SEARCH_BY_TYPE_TIME", "Evidence", "RecoveredFileSearch",
    "RecoveredLogEntry", "RecoveredLogSearch", "RecoveredRecording", "StaleKey", "Image", "ImageDisk", "Partition", "FileSystem",
    "VerifyResult", "__version__",
]
