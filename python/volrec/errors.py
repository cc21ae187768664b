"""VolrecError: a failure the library reported, with its code and the code's name."""

from __future__ import annotations

from typing import Dict

from . import _native

ERROR_NAMES: Dict[int, str] = {
    1: "VOLREC_ERR_ARGUMENT",
    3: "VOLREC_ERR_NO_MEMORY",
    4: "VOLREC_ERR_OPEN",
    5: "VOLREC_ERR_THREAD",
    6: "VOLREC_ERR_CHECK",
    7: "VOLREC_ERR_NO_HANDLE",
    8: "VOLREC_ERR_READ",
    9: "VOLREC_ERR_INDEX_DB",
    10: "VOLREC_ERR_NO_MORE_FILES",
    11: "VOLREC_ERR_SET_POS_TIME",
    14: "VOLREC_ERR_PATH",
    15: "VOLREC_ERR_VERSION",
    16: "VOLREC_ERR_NO_MORE_LOGS",
    17: "VOLREC_ERR_CALLBACK",
    18: "VOLREC_ERR_STREAM_TIME",
    19: "VOLREC_ERR_LOG_SEARCH",
    20: "VOLREC_ERR_IMAGE",
}

_MEANINGS: Dict[int, str] = {
    1: "argument out of range, or handle not open",
    3: "out of memory for the index records",
    4: "a file or device of the disk cannot be opened",
    5: "a stream's worker thread cannot be created",
    6: "an index or log file fails its check",
    7: "all 128 handles of a table are in use",
    8: "a record or recording cannot be read",
    9: "the v2.0 index database cannot be opened or walked",
    10: "no more file results",
    11: "positioning by time failed",
    14: "path missing, too long, or not a recorder disk",
    15: "layout version is not 1, 2 or 3",
    16: "no more log results",
    17: "the stream callback could not be set",
    18: "the stream cannot be positioned by time",
    19: "the log search failed",
    20: "the image cannot be opened or read",
}


class VolrecError(Exception):
    """A failure of a library call. ``code`` is the library's error code (0 when it left
    none), ``name`` its name (``VOLREC_ERR_PATH`` ...), ``operation`` what was asked."""

    def __init__(self, operation: str, code: int, detail: str = "") -> None:
        self.operation = operation
        self.code = code
        self.name = ERROR_NAMES.get(code, f"error {code}" if code else "no error code")
        meaning = detail or _MEANINGS.get(code, "")
        super().__init__(f"{operation}: {self.name}" + (f" ({meaning})" if meaning else ""))


def last_error() -> int:
    """The code of the most recent failure in this process (0 if none yet)."""
    return int(_native.lib().VOLREC_GetLastError())


def fail(operation: str) -> VolrecError:
    """The error for a call that just failed, carrying the code the library left."""
    return VolrecError(operation, last_error())
