#!/usr/bin/env bash
# The Python binding: installed offline into a virtual environment (Debian's setuptools, no
# index) and its pytest suite run on the sample disks against the suite's build.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${VOLREC_BUILD_DIR:-build}
py=/usr/bin/python3  # Debian's, which has python3-pytest and python3-setuptools
if ! "$py" -c "import pytest, setuptools, venv" 2>/dev/null; then
  echo "python: skipped, python3-pytest, python3-setuptools or python3-venv is not installed"
  exit 0
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DVOLREC_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target volrec volrec_cli >/dev/null
build=$(cd "$build" && pwd)

version=$(sed -n 's/^project(volrec VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
grep -q "^version = \"$version\"" python/pyproject.toml || {
  echo "python: python/pyproject.toml's version is not the project's $version" >&2
  exit 1
}
grep -q "^__version__ = \"$version\"" python/volrec/__init__.py || {
  echo "python: volrec.__version__ is not the project's $version" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$py" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install -q --no-build-isolation --no-index "$root/python" >/dev/null
# Run from elsewhere, so the installed package is the one imported; it finds the library in
# the build tree.
cd "$work"
# The suite's own sample disks when ctest wrote them, else the tests write their own.
sample=$build/tests/tools-sample
[ -f "$sample/VOLREC-SAMPLE.txt" ] && export VOLREC_SAMPLE_DIR=$sample
VOLREC_BUILD_DIR=$build VOLREC_TOOL=$build/tools/volrec/volrec \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider -W error::pytest.PytestUnraisableExceptionWarning "$root/python/tests"
