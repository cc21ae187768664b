"""Disks, their recordings and their event logs."""

from __future__ import annotations

import ctypes
import ipaddress
import os
import re
from dataclasses import dataclass
from datetime import datetime
from typing import TYPE_CHECKING, Iterator, List, Optional, Sequence, Tuple, TypeVar, Union

from . import _native
from ._time import EARLIEST, LATEST, TimeLike, from_digits, time_para
from .errors import VolrecError, fail, last_error
from .stream import SaveResult, Stream, open_by_file, save_stream

if TYPE_CHECKING:
    from .recover import RecoveredLogEntry, RecoveredRecording

PathLike = Union[str, "os.PathLike[str]"]

LAYOUT_NAMES = {1: "Moro", 2: "Saba", 3: "v2.0"}
COPY_STATES = {0: "missing", 1: "damaged", 2: "sound"}
MAJOR_TYPE_NAMES = {1: "alarm", 2: "exception", 3: "operation", 4: "information"}

# Log search modes of VOLREC_FindLog.
LOG_SEARCH_ALL, LOG_SEARCH_BY_TYPE, LOG_SEARCH_BY_TIME, LOG_SEARCH_BY_TYPE_TIME = 0, 1, 2, 3

_ERR_CHECK = 6
_ERR_NO_MORE_FILES = 10
_ERR_NO_MORE_LOGS = 16
# "ch%02d_000000%05d%04d%02d.mp4" after the disk: channel, file, segment, type.
_RESULT_NAME = re.compile(r"ch(\d{2})_000000(\d{5})(\d{4})(\d{2})\.mp4$")


def _text(raw: bytes) -> str:
    return raw.split(b"\0", 1)[0].decode("latin-1")


@dataclass(frozen=True)
class DiskInfo:
    """What identifies a disk: its layout (1 Moro, 2 Saba, 3 v2.0) and, on v2.0 disks, the
    state of each disk information copy and the areas the first sound copy names."""

    layout: int
    layout_name: str
    raw: bool
    marker: bool
    info_copies: Tuple[str, str]
    main_log_offset: int
    cur_log_offset: int
    file_area_start: int
    file_block_size: int
    index0_offset: int
    index1_offset: int


@dataclass(frozen=True)
class Recording:
    """One recording segment a file search found. ``name`` is what the streams take;
    ``start`` and ``end`` are recorder times (None when the disk holds no valid reading; the
    texts are kept in ``start_text`` and ``end_text``); ``size`` is the low 32 bits of the
    segment's size in bytes. ``file``, ``segment`` and ``type`` come from the name (-1 when
    it has another form)."""

    name: str
    disk: str
    channel: int
    start: Optional[datetime]
    end: Optional[datetime]
    size: int
    file: int = -1
    segment: int = -1
    type: int = -1
    start_text: str = ""
    end_text: str = ""

    def stream(self, block_kib: int = 100, timeout: float = 30.0) -> Stream:
        """The recording's bytes as an iterator of blocks of at most ``block_kib`` KiB
        (1..100); a context manager that stops the stream."""
        return open_by_file(self, block_kib, timeout)

    def position(self, at: TimeLike, block_kib: int = 100, timeout: float = 30.0) -> Stream:
        """A stream of the recording that starts at the key frame of the time ``at``."""
        return open_by_file(self, block_kib, timeout, at=at)

    def save(self, path: PathLike, playable: bool = True, overwrite: bool = False,
             at: Optional[TimeLike] = None, timeout: float = 30.0) -> SaveResult:
        """Writes the recording into ``path``: with ``playable`` (the default) a program
        stream without the library's 40-byte media header, so players take it; otherwise
        exactly the stream's bytes, headers included. An existing file is refused
        (FileExistsError) unless ``overwrite``. A read failure raises VolrecError; what
        arrived until then stays in the file."""
        s = open_by_file(self, 100, timeout, at=at)
        return save_stream(s, path, playable, overwrite)


@dataclass(frozen=True)
class LogEntry:
    """One entry of the recorder's event log. ``major_name`` is the major type's name
    (alarm, exception, operation, information; None for another number); ``minor_name`` is
    None where no name is known; ``remote_address`` is the IPv4 address as text or None."""

    time: Optional[datetime]
    time_text: str
    major_type: int
    minor_type: int
    major_name: Optional[str]
    minor_name: Optional[str]
    local_name: str
    remote_name: str
    remote_address: Optional[str]
    parameter: int
    details: Tuple[int, int, int, int]


# The reasons of VOLREC_FIND_LACK, by their codes.
LACK_REASONS = {1: "key-walk-stopped", 2: "block-missing", 3: "block-not-a-file",
                4: "block-cannot-be-opened", 5: "file-record-unreadable",
                6: "block-address-outside-file-area", 7: "segment-records-unreadable",
                8: "segment-outside-block", 9: "index-records-unreadable", 10: "no-memory"}
_LACK_NONE = 0xFFFFFFFF


@dataclass(frozen=True)
class Lack:
    """One thing a file search passed over that the disk's index names, so that its results
    lack what lay there: ``reason`` (one of LACK_REASONS' names), the block or recording
    ``file`` and first ``segment`` record concerned (None where none applies) and ``count``
    of them, the ``offset`` read in ``path`` (the block file, the raw disk or the index
    copy), and on v2.0 disks the block's ``address`` and the ``guid`` whose key named it."""

    reason: str
    file: Optional[int]
    segment: Optional[int]
    count: int
    offset: int
    address: int
    guid: bytes
    path: str


class Found(list):
    """The results of a search (a list: Recordings, or LogEntries of a log search), with what
    the search passed over: ``lacks`` (Lacks, or LogLacks of a log search),
    the first the library keeps, and ``lacks_total``, how many in all. ``cut_short`` holds
    the Recordings listed whose last byte the disk cannot give (a recording file cut short,
    missing or unreadable there): their streams would end early. ``complete`` is true when
    nothing was passed over and nothing is cut short."""

    lacks: List[Lack]
    lacks_total: int
    cut_short: List[Recording]

    def __init__(self, items: Iterator = iter(())) -> None:
        super().__init__(items)
        self.lacks, self.lacks_total, self.cut_short = [], 0, []

    @property
    def complete(self) -> bool:
        return self.lacks_total == 0 and not self.cut_short


def _readable_to_end(r: Recording, timeout: float = 30.0) -> bool:
    """True when a stream of ``r`` started at its last byte delivers that byte."""
    s = Stream(by_time=False, timeout=timeout)
    s.handle = _native.lib().VOLREC_GetStreamByFileEx(os.fsencode(r.name), 1, r.size - 1,
                                                      s._callback, None)
    if s.handle < 0:
        return False
    got = 0
    try:
        with s:
            for block in s:
                got += len(block)
    except VolrecError:
        return False
    return got == 1


def _cut_short(recordings: Sequence[Recording]) -> List[Recording]:
    """The recordings that cannot be read to their last byte. A file's records end with its
    last listed segment, so a whole file costs one read; only in a file that fails is each
    segment read."""
    last = {}
    for r in recordings:
        if r.file >= 0 and r.size and (r.file not in last or r.segment > last[r.file].segment):
            last[r.file] = r
    whole = {f: _readable_to_end(r) for f, r in last.items()}
    return [r for r in recordings
            if r.size and not (r.file >= 0 and whole.get(r.file)) and not _readable_to_end(r)]


def _lacks(handle: int) -> Tuple[List[Lack], int]:
    total = ctypes.c_uint64(0)
    if _native.lib().VOLREC_FindFileLacks(handle, 0, None, ctypes.byref(total)) != 1:
        raise fail("lacks of the search")
    out: List[Lack] = []
    lack = _native.FindLack()
    while _native.lib().VOLREC_FindFileLacks(handle, len(out), ctypes.byref(lack), None) == 1:
        out.append(Lack(reason=LACK_REASONS.get(int(lack.reason), "unknown"),
                        file=None if lack.file_number == _LACK_NONE else int(lack.file_number),
                        segment=None if lack.segment == _LACK_NONE else int(lack.segment),
                        count=int(lack.count), offset=int(lack.offset),
                        address=int(lack.address), guid=bytes(lack.guid),
                        path=os.fsdecode(lack.path)))
    return out, int(total.value)


# The reasons of VOLREC_LOG_LACK, by their codes.
LOG_LACK_REASONS = {1: "entries-after-end", 2: "store-ends-inside-entry", 3: "block-past-store-end",
                    4: "entry-length-beyond-limit"}


@dataclass(frozen=True)
class LogLack:
    """One thing a log search passed over, so that its entries lack what lay there:
    ``reason`` (one of LOG_LACK_REASONS' names), the ``store`` ("main" or "current") and its
    ``block``, the ``offset`` in ``path`` (the store's file or the raw disk) of the entry the
    block's entries end at, of the cut entry or of the block, the ``bytes`` concerned, and
    ``time``: that entry's time, or the earliest the header records for the block (None when
    cut off). For "entries-after-end", a window starting after ``time`` reads those entries."""

    reason: str
    store: str
    block: int
    offset: int
    bytes: int
    time: Optional[datetime]
    path: str


def _log_lacks(handle: int) -> Tuple[List[LogLack], int]:
    total = ctypes.c_uint64(0)
    if _native.lib().VOLREC_FindLogLacks(handle, 0, None, ctypes.byref(total)) != 1:
        raise fail("lacks of the log search")
    out: List[LogLack] = []
    lack = _native.LogLack()
    while _native.lib().VOLREC_FindLogLacks(handle, len(out), ctypes.byref(lack), None) == 1:
        t = lack.time
        out.append(LogLack(reason=LOG_LACK_REASONS.get(int(lack.reason), "unknown"),
                           store="main" if lack.store == 0 else "current", block=int(lack.block),
                           offset=int(lack.offset), bytes=int(lack.bytes),
                           time=datetime(t.year, t.month, t.day, t.hour, t.minute, t.second)
                           if t.year else None,
                           path=os.fsdecode(lack.path)))
    return out, int(total.value)


def _recording(fd: _native.FindData, disk: str, channel: int) -> Recording:
    name = _text(fd.file_name)
    m = _RESULT_NAME.search(name)
    fields = [int(g) for g in m.groups()] if m else [channel, -1, -1, -1]
    return Recording(name=name, disk=disk, channel=fields[0], start=from_digits(fd.start_time),
                     end=from_digits(fd.end_time), size=int(fd.file_size), file=fields[1],
                     segment=fields[2], type=fields[3], start_text=_text(fd.start_time),
                     end_text=_text(fd.end_time))


def _log_entry(log: _native.DvrLog) -> LogEntry:
    address = None
    if log.remote_address:
        address = str(ipaddress.IPv4Address(int(log.remote_address)))
    return LogEntry(time=from_digits(log.time), time_text=_text(log.time),
                    major_type=int(log.major_type), minor_type=int(log.minor_type),
                    major_name=MAJOR_TYPE_NAMES.get(int(log.major_type)), minor_name=None,
                    local_name=_text(log.local_name), remote_name=_text(log.remote_name),
                    remote_address=address, parameter=int(log.parameter),
                    details=(log.detail1, log.detail2, log.detail3, log.detail4))


_S = TypeVar("_S", bound="_Search")


class _Search:
    """An open search of the library; closing it frees its handle."""

    _what = "search"
    _no_more = 0

    def __init__(self, disk: "Disk") -> None:
        self.handle = -1
        self.disk = disk

    def _next(self) -> Optional[object]:
        raise NotImplementedError

    def _results(self) -> Iterator:
        while self.handle >= 0:
            result = self._next()
            if result is None:
                code = last_error()
                self.close()
                if code != self._no_more:
                    raise VolrecError(f"{self._what} {self.disk.path}", code)
                return
            yield result

    def close(self) -> None:
        """Ends the search and frees its remaining results."""
        if self.handle >= 0:
            self._close(self.handle)
            self.handle = -1

    def _close(self, handle: int) -> None:
        raise NotImplementedError

    def __enter__(self: _S) -> _S:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()


class FileSearch(_Search):
    """An open file search: iterating gives its Recordings. A context manager that closes
    the search (``close()`` does the same). ``lacks`` and ``lacks_total`` say what the search
    passed over that the disk's index names (see Found); they stay after the search closes."""

    _what = "search"
    _no_more = _ERR_NO_MORE_FILES

    def __init__(self, disk: "Disk", channel: int, start: Optional[TimeLike],
                 end: Optional[TimeLike], type: Optional[int]) -> None:
        super().__init__(disk)
        self.channel = int(channel)
        a = time_para(start if start is not None else EARLIEST)
        b = time_para(end if end is not None else LATEST)
        self.handle = _native.lib().VOLREC_FindFile(
            os.fsencode(disk.path), self.channel, int(type or 0), ctypes.byref(a), ctypes.byref(b))
        if self.handle < 0:
            raise fail(f"search {disk.path}")
        # The whole search ran in the open: what it passed over is known now.
        self.lacks, self.lacks_total = _lacks(self.handle)

    def _next(self) -> Optional[Recording]:
        fd = _native.FindData()
        if _native.lib().VOLREC_FindNextFile(self.handle, ctypes.byref(fd)) != 1:
            return None
        return _recording(fd, self.disk.path, self.channel)

    def _close(self, handle: int) -> None:
        _native.lib().VOLREC_FindClose(handle)

    def __iter__(self) -> Iterator[Recording]:
        return self._results()


class LogSearch(_Search):
    """An open log search (at most 2000 entries, oldest store first): iterating gives its
    LogEntries. A context manager that closes the search. ``lacks`` and ``lacks_total`` say
    what the search passed over (see LogLack); they stay after the search closes."""

    _what = "log search"
    _no_more = _ERR_NO_MORE_LOGS

    def __init__(self, disk: "Disk", mode: int, major: int, minor: int, start: TimeLike,
                 end: TimeLike) -> None:
        super().__init__(disk)
        a, b = time_para(start), time_para(end)
        self.handle = _native.lib().VOLREC_FindLog(os.fsencode(disk.path), mode, major, minor,
                                                   ctypes.byref(a), ctypes.byref(b))
        if self.handle < 0:
            raise fail(f"log search {disk.path}")
        # The whole search ran in the open: what it passed over is known now.
        self.lacks, self.lacks_total = _log_lacks(self.handle)

    def _next(self) -> Optional[LogEntry]:
        log = _native.DvrLog()
        if _native.lib().VOLREC_FindNextLog(self.handle, ctypes.byref(log)) != 1:
            return None
        return _log_entry(log)

    def _close(self, handle: int) -> None:
        _native.lib().VOLREC_FindLogClose(handle)

    def __iter__(self) -> Iterator[LogEntry]:
        return self._results()


class Disk:
    """A recorder disk: a folder of the recorder's files, a raw disk such as ``//dev//sdb``,
    or an image of one. Nothing is ever written to it."""

    def __init__(self, path: PathLike) -> None:
        self.path: str = os.fspath(path)

    def __repr__(self) -> str:
        return f"Disk({self.path!r})"

    def info(self) -> DiskInfo:
        """The disk's layout and disk information; VolrecError when it is not a recorder
        disk of a known layout."""
        rec = _native.DiskInfoRecord()
        if not _native.lib().VOLREC_GetDiskInfo(os.fsencode(self.path), ctypes.byref(rec)):
            raise fail(f"info {self.path}")
        return DiskInfo(layout=rec.layout, layout_name=LAYOUT_NAMES.get(rec.layout, "unknown"),
                        raw=bool(rec.raw), marker=bool(rec.marker),
                        info_copies=(COPY_STATES.get(rec.info_copies[0], "unknown"),
                                     COPY_STATES.get(rec.info_copies[1], "unknown")),
                        main_log_offset=rec.main_log_offset, cur_log_offset=rec.cur_log_offset,
                        file_area_start=rec.file_area_start,
                        file_block_size=rec.file_block_size, index0_offset=rec.index0_offset,
                        index1_offset=rec.index1_offset)

    def check(self) -> bool:
        """True when at least one copy of the disk's index is sound (always, for a v2.0
        disk, which keeps no such index); False when neither is. VolrecError when the disk
        cannot be read."""
        if _native.lib().VOLREC_CheckIndex(os.fsencode(self.path.rstrip("/") + "/")) == 1:
            return True
        code = last_error()
        if code == _ERR_CHECK:
            return False
        raise VolrecError(f"check {self.path}", code)

    def search(self, channel: int, start: Optional[TimeLike] = None,
               end: Optional[TimeLike] = None, type: Optional[int] = None) -> FileSearch:
        """An open search for the recordings of ``channel`` (0..64) of record type ``type``
        (1..11; None for all) that overlap [start, end] (the recorder's whole time when left
        out)."""
        return FileSearch(self, channel, start, end, type)

    def find(self, channel: int, start: Optional[TimeLike] = None,
             end: Optional[TimeLike] = None, type: Optional[int] = None) -> Found:
        """The recordings ``search`` finds, oldest recording file first, segments in order,
        as a Found: a list that also says what the search passed over (``lacks``) and which
        recordings the disk cannot give to their last byte (``cut_short``)."""
        with self.search(channel, start, end, type) as s:
            found = Found(s)
            found.lacks, found.lacks_total = s.lacks, s.lacks_total
        # A v2.0 search lists a block's recordings only once it has read the block's records,
        # which lie past all of its data: there is nothing to probe.
        if found and self.info().layout != 3:
            found.cut_short = _cut_short(found)
        return found

    def log_search(self, major: Optional[int] = None, minor: Optional[int] = None,
                   start: Optional[TimeLike] = None, end: Optional[TimeLike] = None,
                   mode: Optional[int] = None) -> LogSearch:
        """An open search of the event log. By default the mode follows what is given: a
        type (major or minor) and a window each narrow the search."""
        by_type = bool(major or minor)
        by_time = start is not None or end is not None
        if mode is None:
            mode = (LOG_SEARCH_BY_TYPE if by_type else 0) | (LOG_SEARCH_BY_TIME if by_time else 0)
        return LogSearch(self, int(mode), int(major or 0), int(minor or 0),
                         start if start is not None else EARLIEST,
                         end if end is not None else LATEST)

    def recover(self, channel: Optional[int] = None, start: Optional[TimeLike] = None,
                end: Optional[TimeLike] = None) -> List["RecoveredRecording"]:
        """Recordings the live index no longer reaches, with their evidence (see
        volrec.recover); never among ``find``'s results."""
        from .recover import recover
        return recover(self, channel, start, end)

    def recover_logs(self, start: Optional[TimeLike] = None,
                     end: Optional[TimeLike] = None) -> List["RecoveredLogEntry"]:
        """Log entries outside the log's live part, with their evidence."""
        from .recover import recover_logs
        return recover_logs(self, start, end)

    def logs(self, major: Optional[int] = None, minor: Optional[int] = None,
             start: Optional[TimeLike] = None, end: Optional[TimeLike] = None,
             mode: Optional[int] = None) -> Found:
        """The log entries ``log_search`` finds (at most 2000), as a Found: a list that also
        says what the search passed over (``lacks``)."""
        with self.log_search(major, minor, start, end, mode) as s:
            found = Found(s)
            found.lacks, found.lacks_total = s.lacks, s.lacks_total
            return found


def stream_order(lists: Sequence[Sequence[Recording]]) -> List[Recording]:
    """The order in which a by-time stream plays the disks' recordings: it repeatedly takes
    the earliest pending head of the disks' lists, and of equal starts the later disk's."""
    nxt = [0] * len(lists)
    out: List[Recording] = []
    while True:
        pick = -1
        for k, lst in enumerate(lists):
            if nxt[k] >= len(lst):
                continue
            key = lst[nxt[k]].start or datetime.min
            if pick < 0 or key <= (lists[pick][nxt[pick]].start or datetime.min):
                pick = k
        if pick < 0:
            return out
        out.append(lists[pick][nxt[pick]])
        nxt[pick] += 1
