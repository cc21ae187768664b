"""Forensic images (E01, split raw, AFF, VHD, VMDK, raw): the recorder disks inside one,
read in place, read-only. While an Image is open, the path of each of its disks works with
every Disk call; closing it (or leaving its ``with`` block) makes those paths fail."""

from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from typing import Callable, List, Optional, Tuple, Union

from . import _native
from .disk import Disk, LAYOUT_NAMES, _text
from .errors import VolrecError, last_error

PathLike = Union[str, "os.PathLike[str]"]


class _Info(ctypes.Structure):
    _fields_ = [("format", ctypes.c_char * 16), ("size", ctypes.c_uint64),
                ("sector_size", ctypes.c_uint32), ("segments", ctypes.c_uint32),
                ("hashes", ctypes.c_uint32), ("partitions", ctypes.c_uint32),
                ("file_systems", ctypes.c_uint32), ("disks", ctypes.c_uint32),
                ("problems", ctypes.c_uint32)]


class _Hash(ctypes.Structure):
    _fields_ = [("algorithm", ctypes.c_char * 16), ("value", ctypes.c_char * 132)]


class _Partition(ctypes.Structure):
    _fields_ = [("number", ctypes.c_uint32), ("start", ctypes.c_uint64),
                ("length", ctypes.c_uint64), ("description", ctypes.c_char * 64),
                ("file_system", ctypes.c_int32)]


class _FileSystem(ctypes.Structure):
    _fields_ = [("partition", ctypes.c_uint32), ("offset", ctypes.c_uint64),
                ("type", ctypes.c_char * 16)]


class _Disk(ctypes.Structure):
    _fields_ = [("path", ctypes.c_char * 72), ("layout", ctypes.c_int32),
                ("raw", ctypes.c_int32), ("partition", ctypes.c_uint32),
                ("file_system", ctypes.c_int32), ("offset", ctypes.c_uint64),
                ("length", ctypes.c_uint64), ("folder", ctypes.c_char * 256)]


class _Verify(ctypes.Structure):
    _fields_ = [("stored", ctypes.c_uint32), ("matched", ctypes.c_uint32),
                ("bad_bytes", ctypes.c_uint64), ("computed_count", ctypes.c_uint32),
                ("computed", _Hash * 3)]


_Progress = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_uint64, ctypes.c_uint64, ctypes.c_void_p)


def _declare(lib: ctypes.CDLL) -> None:
    if getattr(lib, "_volrec_image_declared", False):
        return
    P, vp, u32, c_int = ctypes.POINTER, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int
    sigs = {
        "VOLREC_OpenImage": (vp, [ctypes.c_char_p, ctypes.c_char_p, u32]),
        "VOLREC_CloseImage": (None, [vp]),
        "VOLREC_GetImageInfo": (c_int, [vp, P(_Info)]),
        "VOLREC_GetImageHash": (c_int, [vp, u32, P(_Hash)]),
        "VOLREC_GetImagePartition": (c_int, [vp, u32, P(_Partition)]),
        "VOLREC_GetImageFileSystem": (c_int, [vp, u32, P(_FileSystem)]),
        "VOLREC_GetImageDisk": (c_int, [vp, u32, P(_Disk)]),
        "VOLREC_GetImageSegment": (c_int, [vp, u32, ctypes.c_char_p, u32]),
        "VOLREC_GetImageProblem": (c_int, [vp, u32, ctypes.c_char_p, u32]),
        "VOLREC_VerifyImageEx": (c_int, [vp, _Progress, vp, P(_Verify), P(ctypes.c_uint64)]),
    }
    for name, (restype, argtypes) in sigs.items():
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = restype, argtypes
    lib._volrec_image_declared = True


@dataclass(frozen=True)
class Partition:
    number: int
    start: int
    length: int
    description: str
    file_system: Optional[int]


@dataclass(frozen=True)
class FileSystem:
    partition: int
    offset: int
    type: str


@dataclass(frozen=True)
class ImageDisk:
    """A recorder disk inside the image: ``disk`` is usable while the image is open."""

    disk: Disk
    layout: int
    layout_name: str
    raw: bool
    partition: int
    file_system: Optional[int]
    offset: int
    length: int
    folder: str


@dataclass(frozen=True)
class VerifyResult:
    """``ok`` when every stored hash matches and nothing failed to read (also, with
    ``stored`` 0, for an image that stores no hash); ``computed`` maps algorithm to hex.
    ``untried_bytes`` of ``bad_bytes`` were not read at all: in an E01 set whose segment files
    are cut short or missing, the bytes past the first chunk they lack (libewf can give none of
    them, and would keep a buffer of each chunk read)."""

    ok: bool
    stored: int
    matched: int
    bad_bytes: int
    computed: Tuple[Tuple[str, str], ...]
    untried_bytes: int = 0


class Image:
    """An open forensic image and what it holds. A context manager that closes it."""

    def __init__(self, path: PathLike) -> None:
        self._handle: Optional[int] = None
        self.path = os.fspath(path)
        lib = _native.lib()
        _declare(lib)
        why = ctypes.create_string_buffer(512)
        handle = lib.VOLREC_OpenImage(os.fsencode(self.path), why, len(why))
        if not handle:
            raise VolrecError(f"open image {self.path}", last_error(),
                              why.value.decode("utf-8", "replace"))
        self._handle = handle
        info = _Info()
        lib.VOLREC_GetImageInfo(handle, ctypes.byref(info))
        self.format = _text(info.format)
        self.size = int(info.size)
        self.sector_size = int(info.sector_size)
        self._counts = info

    def _list(self, fn: str, count: int, record: type) -> list:
        lib = _native.lib()
        out = []
        for i in range(count):
            r = record()
            if getattr(lib, fn)(self._open(), i, ctypes.byref(r)) != 1:
                raise VolrecError(fn, last_error())
            out.append(r)
        return out

    def _texts(self, fn: str, count: int) -> List[str]:
        out = []
        for i in range(count):
            buf = ctypes.create_string_buffer(4096)
            if getattr(_native.lib(), fn)(self._open(), i, buf, len(buf)) != 1:
                raise VolrecError(fn, last_error())
            out.append(buf.value.decode("utf-8", "replace"))
        return out

    def _open(self) -> int:
        if self._handle is None:
            raise VolrecError(f"image {self.path}", 1, "the image is closed")
        return self._handle

    @property
    def hashes(self) -> List[Tuple[str, str]]:
        """The hashes the image stores, as (algorithm, lower-case hex)."""
        return [(_text(h.algorithm), _text(h.value))
                for h in self._list("VOLREC_GetImageHash", self._counts.hashes, _Hash)]

    @property
    def partitions(self) -> List[Partition]:
        return [Partition(int(p.number), int(p.start), int(p.length), _text(p.description),
                          None if p.file_system < 0 else int(p.file_system))
                for p in self._list("VOLREC_GetImagePartition", self._counts.partitions,
                                    _Partition)]

    @property
    def file_systems(self) -> List[FileSystem]:
        return [FileSystem(int(f.partition), int(f.offset), _text(f.type))
                for f in self._list("VOLREC_GetImageFileSystem", self._counts.file_systems,
                                    _FileSystem)]

    @property
    def disks(self) -> List[ImageDisk]:
        """The recorder disks found in the image."""
        return [ImageDisk(Disk(_text(d.path)), int(d.layout),
                          LAYOUT_NAMES.get(int(d.layout), "unknown"), bool(d.raw),
                          int(d.partition), None if d.file_system < 0 else int(d.file_system),
                          int(d.offset), int(d.length), _text(d.folder))
                for d in self._list("VOLREC_GetImageDisk", self._counts.disks, _Disk)]

    @property
    def segments(self) -> List[str]:
        """The image files of the set."""
        return self._texts("VOLREC_GetImageSegment", self._counts.segments)

    @property
    def problems(self) -> List[str]:
        """What inside the image could not be read."""
        return self._texts("VOLREC_GetImageProblem", self._counts.problems)

    def verify(self, progress: Optional[Callable[[int, int], bool]] = None) -> VerifyResult:
        """Reads the whole media and recomputes its hashes against the stored ones.
        ``progress(done, total)`` may return False to stop (VolrecError then)."""
        cb = _Progress(lambda done, total, user: 1 if progress is None or
                       progress(int(done), int(total)) is not False else 0)
        r = _Verify()
        untried = ctypes.c_uint64(0)
        ok = _native.lib().VOLREC_VerifyImageEx(self._open(), cb, None, ctypes.byref(r),
                                                ctypes.byref(untried))
        computed = tuple((_text(h.algorithm), _text(h.value))
                         for h in list(r.computed)[:r.computed_count])
        if not ok and last_error() not in (6,):  # VOLREC_ERR_CHECK: a mismatch, reported
            raise VolrecError(f"verify {self.path}", last_error())
        return VerifyResult(bool(ok), int(r.stored), int(r.matched), int(r.bad_bytes), computed,
                            int(untried.value))

    def close(self) -> None:
        """Closes the image: its disk paths stop working."""
        if self._handle is not None:
            _native.lib().VOLREC_CloseImage(self._handle)
            self._handle = None

    def __enter__(self) -> "Image":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()
