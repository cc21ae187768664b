"""Streams: the bytes of one recording, or of a channel's recordings within a window across
up to four disks, as Python iterators."""

from __future__ import annotations

import collections
import ctypes
import hashlib
import os
import threading
import time
from dataclasses import dataclass
from typing import (TYPE_CHECKING, Callable, Deque, Iterator, List, Optional, Sequence, Tuple,
                    Union)

from . import _native
from ._time import TimeLike, as_datetime, time_para
from .errors import ERROR_NAMES, VolrecError, fail

if TYPE_CHECKING:
    from .disk import Disk, Recording

_PACK_START = b"\x00\x00\x01\xba"
# Blocks held for a slow reader before the library's worker waits for it.
_QUEUE_LIMIT = 64
_POLL_S = 0.02
# After a read failure a by-time stream goes on with its next recording but reports 200 from
# then on, so its end shows only as silence.
_QUIET_AFTER_FAILURE_S = 1.5
_ERR_READ = 8


class Stream:
    """An open stream of the library. Iterating gives the recording's bytes, block by block
    (``blocks()`` gives the media headers too); the end of iteration is the end of the
    recording. A read failure, or nothing delivered for ``timeout`` seconds, raises
    VolrecError after the bytes that did arrive. Use it as a context manager, or call
    ``stop()``: leaving the ``with`` block stops the stream and frees its handle."""

    def __init__(self, by_time: bool, timeout: float) -> None:
        self.handle = -1
        self.by_time = by_time
        self.timeout = timeout
        self.headers: List[bytes] = []
        self._cv = threading.Condition()
        self._items: Deque[Tuple[int, bytes]] = collections.deque()
        self._unbounded = False  # the worker must not wait: while stopping, pausing, seeking
        self._stopped = False
        self._ended = False
        self._callback = _native.StreamCallbackEx(self._on_call)  # kept alive with the stream

    # Runs on the library's worker thread (and once on the caller's, when a callback is set).
    def _on_call(self, handle: int, data_type: int, data: "ctypes._Pointer[ctypes.c_ubyte]",
                 length: int, user: Optional[int]) -> None:
        item = (int(data_type), ctypes.string_at(data, length) if length else b"")
        with self._cv:
            while len(self._items) >= _QUEUE_LIMIT and not self._unbounded:
                self._cv.wait(0.05)
            if not self._stopped:
                self._items.append(item)
            self._cv.notify_all()

    def _take(self, wait_s: float) -> Optional[Tuple[int, bytes]]:
        with self._cv:
            if not self._items:
                self._cv.wait(wait_s)
            if not self._items:
                return None
            item = self._items.popleft()
            self._cv.notify_all()
            return item

    def _drain(self) -> List[Tuple[int, bytes]]:
        with self._cv:
            items = list(self._items)
            self._items.clear()
            return items

    def _end_worker(self) -> None:
        """Stops the library's stream; every call it made has returned afterwards."""
        if self.handle >= 0:
            with self._cv:
                self._unbounded = True
                self._cv.notify_all()
            _native.lib().VOLREC_Stop(self.handle)
            self.handle = -1

    def blocks(self) -> Iterator[Tuple[int, bytes]]:
        """(type, bytes) as delivered: STREAM_TYPE_HEADER (1) for a 40-byte media header,
        STREAM_TYPE_DATA (2) for recording bytes."""
        if self._ended or self._stopped:
            return
        lib = _native.lib()
        last = time.monotonic()
        read_failed = False
        failure: Optional[VolrecError] = None
        while True:
            item = self._take(_POLL_S)
            now = time.monotonic()
            if item is not None:
                last = now
                if item[0] == _native.STREAM_TYPE_HEADER:
                    self.headers.append(item[1])
                yield item
                continue
            pos = lib.VOLREC_GetPos(self.handle)
            if pos == 100:
                break
            if pos < 0:
                failure = VolrecError("stream", 1, "the stream's handle is no longer open")
                break
            if pos == 200:
                read_failed = True
                if not self.by_time or now - last > _QUIET_AFTER_FAILURE_S:
                    break
            if now - last > self.timeout:
                failure = VolrecError("stream", 0, f"nothing delivered for {self.timeout} s; "
                                      "the stream is incomplete")
                break
        self._end_worker()
        for item in self._drain():
            if item[0] == _native.STREAM_TYPE_HEADER:
                self.headers.append(item[1])
            yield item
        self._ended = True
        if failure is None and read_failed:
            failure = VolrecError("stream", _ERR_READ,
                                  "a recording could not be opened, positioned or read; "
                                  "the stream is incomplete")
        if failure is not None:
            raise failure

    def __iter__(self) -> Iterator[bytes]:
        for data_type, data in self.blocks():
            if data_type == _native.STREAM_TYPE_DATA:
                yield data

    @property
    def progress(self) -> int:
        """By file: percent delivered (100 at the end, 200 after a read failure). By time: 0
        while running, 100 when finished, 200 after a read failure. -1 once stopped."""
        return -1 if self.handle < 0 else int(_native.lib().VOLREC_GetPos(self.handle))

    def _move(self, operation: str, move: Callable[[], int]) -> None:
        """Parks the worker, forgets the blocks not yet taken, moves, and lets it run."""
        if self.handle < 0:
            raise VolrecError(operation, 1, "the stream is stopped")
        lib = _native.lib()
        with self._cv:
            self._unbounded = True
            self._cv.notify_all()
        try:
            lib.VOLREC_GetStreamPause(self.handle, 1)
            self._drain()
            ok = move()
            if not ok:
                raise fail(operation)
        finally:
            with self._cv:
                self._unbounded = False
            lib.VOLREC_GetStreamPause(self.handle, 0)

    def seek(self, percent: int) -> None:
        """Moves a by-file stream to percent (0..100) of its recording."""
        self._move("seek", lambda: _native.lib().VOLREC_SetPos(self.handle, int(percent)))

    def seek_time(self, at: TimeLike) -> None:
        """Moves a by-file stream to the key frame of a time."""
        t = time_para(at)
        self._move("seek_time", lambda: _native.lib().VOLREC_SetPosByTime(self.handle,
                                                                          ctypes.byref(t)))

    def stop(self) -> None:
        """Stops the stream and frees its handle (bytes not yet taken are dropped)."""
        with self._cv:
            self._stopped = True
            self._items.clear()
        self._end_worker()

    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def __del__(self) -> None:
        try:
            self.stop()
        except Exception:
            pass


def open_by_file(recording: "Recording", block_kib: int, timeout: float,
                 at: Optional[TimeLike] = None) -> Stream:
    """A stream of one recording, from its start or from the key frame of ``at``."""
    lib = _native.lib()
    s = Stream(by_time=False, timeout=timeout)
    name = os.fsencode(recording.name)
    if at is None:
        s.handle = lib.VOLREC_GetStreamByFileEx(name, int(block_kib), 0, s._callback, None)
        if s.handle < 0:
            raise fail(f"stream {recording.name}")
        return s
    t = time_para(at)
    # Opened without a callback nothing is read; positioned first, the stream starts there.
    s.handle = lib.VOLREC_GetStreamByFileEx(name, int(block_kib), 0, _native.StreamCallbackEx(),
                                            None)
    if s.handle < 0:
        raise fail(f"stream {recording.name}")
    if not lib.VOLREC_SetPosByTime(s.handle, ctypes.byref(t)):
        err = fail(f"position {recording.name} at {t.year:04d}-{t.month:02d}-{t.day:02d}T"
                   f"{t.hour:02d}:{t.minute:02d}:{t.second:02d}")
        s.stop()
        raise err
    if not lib.VOLREC_SetStreamCallBackEx(s.handle, s._callback):
        err = fail(f"stream {recording.name}")
        s.stop()
        raise err
    return s


@dataclass(frozen=True)
class SaveResult:
    """What ``Recording.save`` wrote: the file, its size, SHA-256 and form ("mpeg-ps" when
    media headers were left out of a program stream, else "raw")."""

    path: str
    bytes: int
    sha256: str
    format: str


def save_stream(stream: Stream, path: Union[str, "os.PathLike[str]"], playable: bool,
                overwrite: bool) -> SaveResult:
    """Writes what the stream delivers into path; playable leaves the 40-byte media headers
    out of a program stream, which carries its own packs."""
    out = os.fspath(path)
    mode = "wb" if overwrite else "xb"  # an existing file is kept unless asked
    digest = hashlib.sha256()
    written = 0
    program_stream: Optional[bool] = None
    pending_header = b""
    with stream, open(out, mode) as f:
        def put(b: bytes) -> None:
            nonlocal written
            f.write(b)
            digest.update(b)
            written += len(b)

        for data_type, data in stream.blocks():
            if data_type == _native.STREAM_TYPE_HEADER:
                if playable:
                    pending_header = data
                else:
                    put(data)
                continue
            if playable and program_stream is None:
                program_stream = data[:4] == _PACK_START
            if pending_header:
                if not program_stream:
                    put(pending_header)
                pending_header = b""
            put(data)
    fmt = "mpeg-ps" if playable and program_stream else "raw"
    return SaveResult(out, written, digest.hexdigest(), fmt)


class ByTimeStream:
    """The bytes of every recording of a channel within a window on up to four disks, in the
    order of their start times, the first and last narrowed to the key frames of the window's
    ends. Iterating gives (recording, bytes) pairs; the recording is the one whose media
    header began the bytes, in the order the searches give (None for bytes past them).
    Raises VolrecError at the end, naming each recording and what it lacks, when a recording
    could not be read, arrived short (wholly inside the window) or not at all.
    A context manager: leaving it stops the stream."""

    def __init__(self, disks: Sequence["Disk"], channel: int, start: TimeLike, end: TimeLike,
                 block_kib: int = 100, timeout: float = 30.0) -> None:
        from .disk import Disk, stream_order  # the searches live beside the disks

        self._stream = Stream(by_time=True, timeout=timeout)
        if not 1 <= len(disks) <= 4:
            raise ValueError("by_time takes one to four disks")
        self.disks = [d if isinstance(d, Disk) else Disk(d) for d in disks]
        seen = set()
        for d in self.disks:
            key = os.path.realpath(d.path)
            if key in seen:
                raise ValueError(f"the disk {d.path} is named twice")
            seen.add(key)
        self.recordings: List[Recording] = stream_order(
            [d.find(channel, start, end) for d in self.disks])
        paths = _native.DiskPaths(*[os.fsencode(d.path) for d in self.disks])
        self.start, self.end = as_datetime(start), as_datetime(end)
        a, b = time_para(start), time_para(end)
        lib = _native.lib()
        self._stream.handle = lib.VOLREC_GetStreamByTimeEx(
            paths, ctypes.byref(a), ctypes.byref(b), int(channel), int(block_kib),
            self._stream._callback, None)
        if self._stream.handle < 0:
            raise fail(f"stream channel {channel}")

    def __iter__(self) -> Iterator[Tuple[Optional["Recording"], bytes]]:
        index = -1
        delivered = [0] * len(self.recordings)
        failure: Optional[VolrecError] = None
        try:
            for data_type, data in self._stream.blocks():
                if data_type == _native.STREAM_TYPE_HEADER:
                    index += 1
                    continue
                rec = None
                if 0 <= index < len(self.recordings):
                    rec = self.recordings[index]
                    delivered[index] += len(data)
                yield rec, data
        except VolrecError as e:
            failure = e  # the recordings it left short say more than the stream's end does
        lacking = self._lacking(delivered)
        if lacking:
            raise VolrecError("by_time", _ERR_READ, "the stream is incomplete: " + "; ".join(lacking))
        if failure is not None:
            raise failure

    def _lacking(self, delivered: List[int]) -> List[str]:
        """What each recording lacks: a recording wholly inside the window must arrive whole
        (its size is the low 32 bits of its length), one the window cuts must arrive at all."""
        out = []
        for rec, got in zip(self.recordings, delivered):
            inside = (rec.start is not None and rec.end is not None and
                      self.start <= rec.start and rec.end <= self.end)
            if got == 0:
                out.append(f"{rec.name}: nothing delivered")
            elif inside and got % (1 << 32) != rec.size:
                out.append(f"{rec.name}: {got} of {rec.size} bytes delivered")
        return out

    def stop(self) -> None:
        self._stream.stop()

    def __enter__(self) -> "ByTimeStream":
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()


def by_time(disks: Sequence[Union["Disk", str]], channel: int, start: TimeLike, end: TimeLike,
            block_kib: int = 100, timeout: float = 30.0) -> ByTimeStream:
    """Every recording of ``channel`` between ``start`` and ``end`` on up to four disks, as
    an iterator of (recording, bytes); see ByTimeStream."""
    return ByTimeStream(disks, channel, start, end, block_kib, timeout)


__all__ = ["Stream", "ByTimeStream", "SaveResult", "by_time", "ERROR_NAMES"]
