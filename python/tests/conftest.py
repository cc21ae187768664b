"""The sample disks every test reads: written once per run by `volrec sample`, or taken from
VOLREC_SAMPLE_DIR."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def _tool() -> str:
    if os.environ.get("VOLREC_TOOL"):
        return os.environ["VOLREC_TOOL"]
    build = Path(os.environ.get("VOLREC_BUILD_DIR", ROOT / "build"))
    found = build / "tools" / "volrec" / "volrec"
    return str(found) if found.exists() else (shutil.which("volrec") or str(found))


@pytest.fixture(scope="session")
def sample(tmp_path_factory: pytest.TempPathFactory) -> Path:
    given = os.environ.get("VOLREC_SAMPLE_DIR")
    if given:
        return Path(given)
    out = tmp_path_factory.mktemp("sample") / "disks"
    subprocess.run([_tool(), "sample", str(out)], check=True, stdout=subprocess.DEVNULL)
    return out


@pytest.fixture(params=["saba", "v20", "v20.img"])
def disk_path(request: pytest.FixtureRequest, sample: Path) -> str:
    return str(sample / request.param)
