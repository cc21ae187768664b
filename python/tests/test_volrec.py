"""The binding on the sample disks: a Saba folder, a v2.0 folder and a v2.0 raw image, all
holding the same recordings (channel 1: 12:00:00-12:00:10 type 1, 12:00:10-12:00:20 type 2,
12:00:20-12:00:30 type 1 on 2010-06-15) and the same nine log entries."""

from __future__ import annotations

import hashlib
import os
import shutil
import subprocess
import sys
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest

import volrec

T = datetime(2010, 6, 15, 12, 0, 0)
PACK_START = b"\x00\x00\x01\xba"


def whole(rec: volrec.Recording) -> bytes:
    with rec.stream() as s:
        return b"".join(s)


def test_info_names_the_layout_and_form(disk_path: str) -> None:
    info = volrec.Disk(disk_path).info()
    saba = disk_path.endswith("saba")
    assert (info.layout, info.layout_name) == ((2, "Saba") if saba else (3, "v2.0"))
    assert info.raw == disk_path.endswith(".img")
    assert info.marker == saba
    assert info.info_copies == (("missing", "missing") if saba else ("sound", "sound"))


def test_find_gives_recordings_with_times_and_name_fields(disk_path: str) -> None:
    disk = volrec.Disk(disk_path)
    recs = disk.find(1)
    assert [(r.start, r.end) for r in recs] == [
        (T.replace(second=s), T.replace(second=s + 10)) for s in (0, 10, 20)]
    assert [r.type for r in recs] == [1, 2, 1]
    assert all(r.channel == 1 and r.disk == disk_path and r.size > 0 for r in recs)
    assert recs[0].name.startswith(disk_path + "//ch01_")
    # The window, the type and text times narrow it; nothing found is an empty list.
    assert len(disk.find(1, start="2010-06-15T12:00:15")) == 2
    assert [r.type for r in disk.find(1, type=2)] == [2]
    assert disk.find(9) == []


def test_the_same_recording_streams_the_same_bytes_from_every_disk(sample: Path) -> None:
    digests = set()
    for name in ("saba", "v20", "v20.img"):
        rec = volrec.Disk(sample / name).find(1)[0]
        with rec.stream(block_kib=8) as s:
            blocks = list(s)
            assert s.headers and s.headers[0][:4] == b"RTVB" and len(s.headers[0]) == 40
        assert max(len(b) for b in blocks) <= 8 * 1024
        data = b"".join(blocks)
        assert len(data) == rec.size
        digests.add(hashlib.sha256(data).hexdigest())
    assert len(digests) == 1


def test_save_is_playable_keeps_raw_on_request_and_never_overwrites(tmp_path: Path,
                                                                    disk_path: str) -> None:
    rec = volrec.Disk(disk_path).find(1)[0]
    out = tmp_path / "clip.mpg"
    saved = rec.save(out)
    data = out.read_bytes()
    assert data == whole(rec) and data[:4] == PACK_START
    assert (saved.bytes, saved.format) == (len(data), "mpeg-ps")
    assert saved.sha256 == hashlib.sha256(data).hexdigest()
    with pytest.raises(FileExistsError):
        rec.save(out)
    assert out.read_bytes() == data
    raw = rec.save(out, playable=False, overwrite=True)
    assert raw.format == "raw" and out.read_bytes()[:4] == b"RTVB"
    assert out.read_bytes()[40:] == data


def test_position_starts_at_a_key_frame_inside_the_recording(disk_path: str) -> None:
    rec = volrec.Disk(disk_path).find(1)[1]
    all_bytes = whole(rec)
    with rec.position(T.replace(second=15)) as s:
        tail = b"".join(s)
    assert 0 < len(tail) < len(all_bytes)
    assert all_bytes.endswith(tail) and tail[:4] == PACK_START


def test_seek_moves_a_running_stream(disk_path: str) -> None:
    rec = volrec.Disk(disk_path).find(1)[0]
    all_bytes = whole(rec)
    with rec.stream(block_kib=4) as s:
        it = iter(s)
        next(it)
        s.seek(50)
        rest = b"".join(it)
    assert 0 < len(rest) < len(all_bytes) and all_bytes.endswith(rest)


def test_by_time_pairs_bytes_with_their_recordings(sample: Path) -> None:
    disks = [volrec.Disk(sample / "saba"), volrec.Disk(sample / "v20")]
    got: dict = {}
    with volrec.by_time(disks, 1, T.replace(second=5), T.replace(second=25)) as s:
        order = [r.name for r in s.recordings]
        for rec, data in s:
            got.setdefault(rec.name, bytearray()).extend(data)
    assert list(got) == order and len(order) == 6
    # Whole recordings in the middle, the window's ends cut to key frames.
    for rec in s.recordings:
        if rec.start == T.replace(second=10):
            assert bytes(got[rec.name]) == whole(rec)
        else:
            assert 0 < len(got[rec.name]) < rec.size
    with pytest.raises(ValueError):
        volrec.by_time([disks[0], str(sample / "saba") + "/"], 1, T, T.replace(second=30))


def test_logs_with_type_names_and_filters(disk_path: str) -> None:
    disk = volrec.Disk(disk_path)
    logs = disk.logs()
    assert len(logs) == 9
    assert logs[0].time == datetime(2010, 6, 15, 11, 59, 50)
    assert logs[0].major_name == "information"
    assert {e.major_name for e in logs} <= set(volrec.MAJOR_TYPE_NAMES.values())
    ops = disk.logs(major=3)
    assert ops and all(e.major_type == 3 and e.major_name == "operation" for e in ops)
    late = disk.logs(start=T)
    assert late and all(e.time >= T for e in late) and len(late) < len(logs)


def test_context_managers_free_their_handles(sample: Path) -> None:
    # 128 handles a table: without the stops and closes the loops below run out.
    disk = volrec.Disk(sample / "saba")
    rec = disk.find(1)[0]
    for _ in range(140):
        with rec.stream(block_kib=1) as s:
            next(iter(s))
        with disk.search(1) as f:
            next(iter(f))
        with disk.log_search() as g:
            next(iter(g))
    assert s.handle == -1 and f.handle == -1 and g.handle == -1


def test_errors_carry_the_code_and_its_name(tmp_path: Path, sample: Path) -> None:
    with pytest.raises(volrec.VolrecError) as e:
        volrec.Disk(tmp_path).find(1)
    assert (e.value.code, e.value.name) == (14, "VOLREC_ERR_PATH")
    with pytest.raises(volrec.VolrecError) as e:
        volrec.Disk(tmp_path / ("x" * 80)).info()
    assert e.value.name == "VOLREC_ERR_PATH"
    with pytest.raises(volrec.VolrecError) as e:
        volrec.Disk(sample / "saba").find(65)
    assert e.value.name == "VOLREC_ERR_ARGUMENT"
    with pytest.raises(ValueError):
        volrec.Disk(sample / "saba").find(1, start=T.replace(tzinfo=timezone.utc))
    with pytest.raises(ValueError):
        volrec.Disk(sample / "saba").find(1, start="1999-12-31T23:59:59")


def test_a_damaged_disk_fails_loudly(tmp_path: Path, sample: Path) -> None:
    saba = tmp_path / "saba"
    shutil.copytree(sample / "saba", saba)
    disk = volrec.Disk(saba)
    first = disk.find(1)[0]
    # Both index copies damaged: the check says so.
    bad = tmp_path / "bad"
    shutil.copytree(saba, bad)
    for name in ("index00.bin", "index01.bin"):
        with open(bad / name, "r+b") as f:
            f.seek(100)
            b = f.read(1)
            f.seek(100)
            f.write(bytes([b[0] ^ 0xFF]))
    assert disk.check() is True
    assert volrec.Disk(bad).check() is False
    # The live search refuses it; recovery scans it without the index and says so.
    with pytest.raises(volrec.VolrecError):
        volrec.Disk(bad).find(1)
    from volrec.recover import RecoveredFileSearch
    with RecoveredFileSearch(volrec.Disk(bad), None, None, None) as s:
        assert s.scanned_without == {"index"}
        found = list(s)
    assert [r.evidence.source for r in found] == ["unchecked_index"] * 6
    assert sorted((r.start, r.channel) for r in found if r.channel == 1) == \
        sorted((r.start, r.channel) for r in disk.find(1))
    # A recording file cut short: its stream raises after the bytes that could be read.
    for f in saba.glob("vyd*.mp4"):
        if f.stat().st_size:
            os.truncate(f, f.stat().st_size // 4)
            break
    got = bytearray()
    with pytest.raises(volrec.VolrecError) as e:
        with first.stream() as s:
            for block in s:
                got.extend(block)
    assert e.value.name == "VOLREC_ERR_READ"
    assert len(got) < first.size
    # The list says which recordings its streams cannot give whole, as the streams find.
    found = disk.find(1)
    assert first in found.cut_short and found.lacks_total == 0 and not found.complete

    def streams_whole(r: volrec.Recording) -> bool:
        try:
            with r.stream() as s:
                for _ in s:
                    pass
            return True
        except volrec.VolrecError:
            return False
    assert found.cut_short == [r for r in found if not streams_whole(r)]
    with pytest.raises(volrec.VolrecError):
        first.save(tmp_path / "cut.mpg")
    with pytest.raises(volrec.VolrecError) as e:
        for _ in volrec.by_time([disk], 1, T, T.replace(second=30)):
            pass
    assert first.name in str(e.value)


def test_what_a_search_passed_over_is_named_beside_its_recordings(tmp_path: Path, sample: Path) -> None:
    # Sound disks: nothing passed over.
    for name in ("saba", "v20", "v20.img"):
        found = volrec.Disk(sample / name).find(1)
        assert found.complete and found.lacks == [] and found.lacks_total == 0
    # Block 4 of the v2.0 folder (channel 1's last recording) gone: the rest is found as
    # before, and the block is named.
    v20 = tmp_path / "v20"
    shutil.copytree(sample / "v20", v20)
    whole = volrec.Disk(v20).find(1)
    os.remove(v20 / "vyd00004.mp4")
    found = volrec.Disk(v20).find(1)
    assert found == [r for r in whole if r.file != 4]
    assert not found.complete and found.lacks_total == 1
    lack = found.lacks[0]
    assert (lack.reason, lack.file, lack.segment, lack.count) == ("block-missing", 4, None, 1)
    assert lack.path == f"{v20}//vyd00004.mp4"
    with volrec.Disk(v20).search(1) as s:
        assert [lack.path for lack in s.lacks] == [f"{v20}//vyd00004.mp4"]
    assert s.lacks_total == 1  # still there once closed


def test_what_a_log_search_passed_over_is_named_beside_its_entries(tmp_path: Path, sample: Path) -> None:
    for name in ("saba", "v20", "v20.img"):
        logs = volrec.Disk(sample / name).logs()
        assert logs.complete and logs.lacks == [] and logs.lacks_total == 0
    # The third entry of the main log typed 0: its block's walk ends there, the entries
    # after it are named, and a window starting after it reads them.
    saba = tmp_path / "saba"
    shutil.copytree(sample / "saba", saba)
    with open(saba / "logMainFile.bin", "r+b") as f:
        f.seek(8012 + 48 * 2 + 12)
        f.write(b"\0\0")
    logs = volrec.Disk(saba).logs()
    assert len(logs) == 4 and not logs.complete and logs.lacks_total == 1
    lack = logs.lacks[0]
    assert (lack.reason, lack.store, lack.block, lack.offset, lack.bytes) == \
        ("entries-after-end", "main", 0, 8012 + 96, 192)
    assert lack.path == f"{saba}//logMainFile.bin"
    after = volrec.Disk(saba).logs(start=lack.time + timedelta(seconds=1), end=datetime(2010, 6, 15, 13))
    assert after.complete and len(after) == 6
    with volrec.Disk(saba).log_search() as s:
        assert [lack.reason for lack in s.lacks] == ["entries-after-end"]
    assert s.lacks_total == 1  # still there once closed


def test_the_library_is_found_or_named(tmp_path: Path) -> None:
    code = "import volrec; volrec.Disk('.').info()"
    env = dict(os.environ, VOLREC_LIBRARY=str(tmp_path / "libvolrec.so.0"))
    r = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    assert r.returncode != 0 and "VOLREC_LIBRARY" in r.stderr


def test_the_library_beside_the_package_comes_first(tmp_path: Path) -> None:
    loaded = volrec.load_library()._name
    pkg = tmp_path / "site" / "volrec"
    shutil.copytree(Path(volrec.__file__).parent, pkg,
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(os.path.realpath(loaded), pkg / "libvolrec.so.0")
    env = {k: v for k, v in os.environ.items() if k not in ("VOLREC_LIBRARY", "VOLREC_BUILD_DIR")}
    env["PYTHONPATH"] = str(tmp_path / "site")
    r = subprocess.run([sys.executable, "-c", "import volrec; print(volrec.load_library()._name)"],
                       env=env, capture_output=True, text=True, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == str(pkg / "libvolrec.so.0")


def test_recovery_finds_nothing_on_a_sound_disk_and_refuses_bad_arguments(
        tmp_path: Path, disk_path: str) -> None:
    disk = volrec.Disk(disk_path)
    assert disk.recover() == []
    assert disk.recover(channel=1, start=T, end=T.replace(second=30)) == []
    assert disk.recover_logs() == []
    with pytest.raises(volrec.VolrecError) as e:
        volrec.Disk(tmp_path).recover()
    assert e.value.name == "VOLREC_ERR_PATH"
    with pytest.raises(volrec.VolrecError) as e:
        disk.recover(channel=65)
    assert e.value.name == "VOLREC_ERR_ARGUMENT"


def test_an_image_opens_lists_its_disks_and_serves_their_paths(tmp_path: Path,
                                                              sample: Path) -> None:
    with volrec.Image(sample / "v20.img") as image:
        assert image.format == "raw" and image.size > 0
        disks = image.disks
        assert [(d.layout_name, d.raw, d.offset) for d in disks] == [("v2.0", True, 0)]
        recs = disks[0].disk.find(1)
        assert [r.start for r in recs] == [T, T.replace(second=10), T.replace(second=20)]
        assert whole(recs[0]) == whole(volrec.Disk(sample / "v20.img").find(1)[0])
        assert image.hashes == [] and image.problems == []
        # No stored hash to compare: it verifies, and gives what the media's bytes hash to.
        seen = []
        result = image.verify(lambda done, total: seen.append((done, total)) is None)
        assert (result.ok, result.stored, result.bad_bytes) == (True, 0, 0)
        assert [a for a, _ in result.computed] == ["MD5", "SHA1", "SHA256"]
        assert seen and seen[-1][0] == seen[-1][1] == image.size
        with pytest.raises(volrec.VolrecError):
            image.verify(lambda done, total: False)  # stopped
    with pytest.raises(volrec.VolrecError):
        disks[0].disk.find(1)  # closed: the image's disk paths no longer open
    with pytest.raises(volrec.VolrecError) as e:
        volrec.Image(tmp_path / "none.E01")
    assert e.value.code != 0


def test_a_stale_keys_place_reads_from_the_record() -> None:
    from volrec import _native
    from volrec.recover import StaleKey, _stale_key
    r = _native.RecoveredFileRecord()
    assert _stale_key(r) is None
    r.stale_keys, r.key_copy, r.key_block, r.key_offset = 2, 1, 7, 7 * 4096 + 96
    assert _stale_key(r) == StaleKey(channels="conflict", copy=1, block=7, offset=7 * 4096 + 96)
    r.stale_keys = 1
    assert _stale_key(r).channels == "one"
