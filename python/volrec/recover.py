"""Recovery: recordings and log entries still on a disk that its live index no longer
reaches, each with the evidence it was admitted on. Kept apart from the live searches:
nothing found here is ever among Disk.find's or Disk.logs' results."""

from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from typing import TYPE_CHECKING, FrozenSet, Iterator, List, Optional

from . import _native
from ._time import TimeLike, from_digits, time_para
from .disk import LogEntry, Recording, _log_entry, _Search, _text
from .errors import fail

if TYPE_CHECKING:
    from .disk import Disk

SOURCE_NAMES = {
    1: "past_last_segment",    # Moro/Saba: segment record past a file's last index
    2: "outside_ring",         # Moro/Saba: file record outside the live ring
    3: "unreferenced_block",   # v2.0: a block no live key names
    4: "past_segment_count",   # v2.0: segment record past its block's count
    5: "log_slot",             # Moro log: a slot outside the live range
    6: "log_block",            # Saba/v2.0 current log: a block outside the ring
    7: "log_tail",             # Saba/v2.0 log: past the used part of a block
    8: "past_live_end",        # Moro/Saba: a stream past a file's live segments, no record
    9: "stale_key",            # v2.0: unnamed block, channel from a key left in a free index block
    10: "unchecked_index",     # Moro/Saba: a record of an index copy that fails its check
    11: "unopened_index_db",   # v2.0: a block while the index database cannot be opened
    12: "log_unchecked",       # a log slot or block whose header fails its check
    13: "log_unsearched",      # Saba/v2.0: the sound log store, while the other's header fails
    14: "block_without_records",  # v2.0: a stream in a block cut short before its records
}
CHECK_NAMES = {
    0x01: "record", 0x02: "range", 0x04: "stream_start", 0x08: "first_time",
    0x10: "last_time", 0x20: "not_live", 0x40: "intact",
    0x100: "log_type", 0x200: "log_time", 0x400: "log_chain",
}
CONFIDENCE_NAMES = {1: "low", 2: "medium", 3: "high"}
# What a scan had to do without, its check failing (nothing of it was taken as live).
SCANNED_WITHOUT_NAMES = {
    0x01: "index",              # no sound index copy, or a v2.0 database that cannot be opened
    0x02: "log_header",         # the log header (Moro) or the main log's (Saba, v2.0)
    0x04: "current_log_header",
    0x08: "other_log_store",    # the sound log store, read whole as the other's header fails
}


def _scanned_without(flags: int) -> FrozenSet[str]:
    return frozenset(n for bit, n in SCANNED_WITHOUT_NAMES.items() if flags > 0 and flags & bit)

_ERR_NO_MORE_FILES = 10
_ERR_NO_MORE_LOGS = 16


@dataclass(frozen=True)
class Evidence:
    """Why an item was admitted: where it was found (``source``), the checks it passed, its
    grade (low, medium, high), and the record that named it (file and byte offset; the file
    is "" when it is the raw disk itself)."""

    source: str
    checks: FrozenSet[str]
    confidence: str
    record_file: str
    record_offset: int


@dataclass(frozen=True)
class StaleKey:
    """Keys left in free or unreachable blocks of a v2.0 index database that name an item's
    block: ``channels`` is "one" (the item's channel is theirs) or "conflict" (they name
    different channels, and the channel is left unknown); ``copy`` (0 or 1), ``block`` and
    ``offset`` say where the first of them lies in the index database."""

    channels: str
    copy: int
    block: int
    offset: int


STALE_KEY_STATES = {1: "one", 2: "conflict"}


def _stale_key(r: "_native.RecoveredFileRecord") -> Optional[StaleKey]:
    if r.stale_keys == 0:
        return None
    return StaleKey(channels=STALE_KEY_STATES.get(r.stale_keys, f"state {r.stale_keys}"),
                    copy=int(r.key_copy), block=int(r.key_block), offset=int(r.key_offset))


@dataclass(frozen=True)
class RecoveredRecording(Recording):
    """A recording the live index no longer reaches. Its name ("...//rcCC_...", CC 99 for an
    unknown channel, ``channel`` then None) streams and saves as a live one does. ``data_start``
    and ``data_end`` are its byte range (in its recording file, or on a raw disk);
    ``intact_end`` is how far its stream parses; ``stale_key``, where keys left in free index
    blocks gave (or could not agree on) its channel."""

    evidence: Optional[Evidence] = None
    layout: int = 0
    encoder: int = 0
    data_start: int = 0
    data_end: int = 0
    intact_end: int = 0
    stale_key: Optional[StaleKey] = None


@dataclass(frozen=True)
class RecoveredLogEntry:
    """A log entry outside the log's live part, mapped as the live log search maps it."""

    entry: LogEntry
    evidence: Evidence


def _evidence(source: int, checks: int, confidence: int, record_file: bytes,
              offset: int) -> Evidence:
    return Evidence(source=SOURCE_NAMES.get(source, f"source {source}"),
                    checks=frozenset(n for bit, n in CHECK_NAMES.items() if checks & bit),
                    confidence=CONFIDENCE_NAMES.get(confidence, f"grade {confidence}"),
                    record_file=_text(record_file), record_offset=int(offset))


class RecoveredFileSearch(_Search):
    """An open recovery scan for recordings: iterating gives RecoveredRecordings."""

    _what = "recover"
    _no_more = _ERR_NO_MORE_FILES

    def __init__(self, disk: "Disk", channel: Optional[int], start: Optional[TimeLike],
                 end: Optional[TimeLike]) -> None:
        super().__init__(disk)
        a = ctypes.byref(time_para(start)) if start is not None else None
        b = ctypes.byref(time_para(end)) if end is not None else None
        ch = _native.CHANNEL_UNKNOWN if channel is None else int(channel)
        self.handle = _native.lib().VOLREC_FindRecoveredFile(os.fsencode(disk.path), ch, a, b)
        if self.handle < 0:
            raise fail(f"recover {disk.path}")
        #: what failed its check and was scanned without (SCANNED_WITHOUT_NAMES)
        self.scanned_without = _scanned_without(
            _native.lib().VOLREC_GetRecoveredFileFlags(self.handle))

    def _next(self) -> Optional[RecoveredRecording]:
        r = _native.RecoveredFileRecord()
        if _native.lib().VOLREC_FindNextRecoveredFile(self.handle, ctypes.byref(r)) != 1:
            return None
        unknown = r.channel == _native.CHANNEL_UNKNOWN
        return RecoveredRecording(
            name=_text(r.file_name), disk=self.disk.path,
            channel=-1 if unknown else int(r.channel), start=from_digits(r.start_time),
            end=from_digits(r.end_time), size=int(r.data_end - r.data_start) & 0xFFFFFFFF,
            file=int(r.file_number), segment=int(r.segment), type=int(r.record_type),
            start_text=_text(r.start_time), end_text=_text(r.end_time),
            evidence=_evidence(r.source, r.checks, r.confidence, r.record_file, r.record_offset),
            layout=int(r.layout), encoder=int(r.encoder), data_start=int(r.data_start),
            data_end=int(r.data_end), intact_end=int(r.intact_end), stale_key=_stale_key(r))

    def _close(self, handle: int) -> None:
        _native.lib().VOLREC_FindRecoveredFileClose(handle)

    def __iter__(self) -> Iterator[RecoveredRecording]:
        return self._results()


class RecoveredLogSearch(_Search):
    """An open recovery scan of the event log: iterating gives RecoveredLogEntries."""

    _what = "recover log"
    _no_more = _ERR_NO_MORE_LOGS

    def __init__(self, disk: "Disk", start: Optional[TimeLike], end: Optional[TimeLike]) -> None:
        super().__init__(disk)
        a = ctypes.byref(time_para(start)) if start is not None else None
        b = ctypes.byref(time_para(end)) if end is not None else None
        self.handle = _native.lib().VOLREC_FindRecoveredLog(os.fsencode(disk.path), a, b)
        if self.handle < 0:
            raise fail(f"recover log {disk.path}")
        #: what failed its check and was scanned without (SCANNED_WITHOUT_NAMES)
        self.scanned_without = _scanned_without(
            _native.lib().VOLREC_GetRecoveredLogFlags(self.handle))

    def _next(self) -> Optional[RecoveredLogEntry]:
        r = _native.RecoveredLogRecord()
        if _native.lib().VOLREC_FindNextRecoveredLog(self.handle, ctypes.byref(r)) != 1:
            return None
        return RecoveredLogEntry(entry=_log_entry(r.log),
                                 evidence=_evidence(r.source, r.checks, r.confidence,
                                                    r.record_file, r.offset))

    def _close(self, handle: int) -> None:
        _native.lib().VOLREC_FindRecoveredLogClose(handle)

    def __iter__(self) -> Iterator[RecoveredLogEntry]:
        return self._results()


def recover(disk: "Disk", channel: Optional[int] = None, start: Optional[TimeLike] = None,
            end: Optional[TimeLike] = None) -> List[RecoveredRecording]:
    """The recordings of ``channel`` (None: every channel, unknown ones included) within
    [start, end] that the disk's live index no longer reaches."""
    with RecoveredFileSearch(disk, channel, start, end) as s:
        return list(s)


def recover_logs(disk: "Disk", start: Optional[TimeLike] = None,
                 end: Optional[TimeLike] = None) -> List[RecoveredLogEntry]:
    """The log entries within [start, end] outside the log's live part (no limit)."""
    with RecoveredLogSearch(disk, start, end) as s:
        return list(s)
