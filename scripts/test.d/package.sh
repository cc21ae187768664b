#!/usr/bin/env bash
# volrec as an integrator gets it. Installs the suite's build into a temporary prefix, moves
# it, and builds a CMake project (find_package) and a Makefile (pkg-config) against it; both
# run, and so does the installed tool. Then makes the Debian packages from the same build and,
# as root, installs them with apt-get, runs the installed tool, builds a C program and imports
# the Python binding against the installed packages, and removes them again.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${VOLREC_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DVOLREC_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" >/dev/null
build=$(cd "$build" && pwd)
down=$root/scripts/test.d/downstream

work=$(mktemp -d)
installed=()
cleanup() {
  if [ ${#installed[@]} -gt 0 ]; then
    apt-get remove -y -qq --purge "${installed[@]}" >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The installed tree works wherever it is put.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mv "$work/prefix" "$work/moved"
prefix=$work/moved
"$prefix/bin/volrec" sample "$work/sample" >/dev/null
"$prefix/bin/volrec" find "$work/sample/v20.img" --channel 1 >/dev/null
test -f "$prefix/share/man/man1/volrec.1"
echo "package: the installed tool runs from a moved prefix"

cmake -S "$down" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/downstream" "$work/sample/saba"
mkdir "$work/make"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig make -s -f "$down/Makefile" SRC="$down" OUT="$work/make"
"$work/make/downstream" "$work/sample/v20"
echo "package: a CMake project and a pkg-config Makefile build and run against it"

(cd "$build" && rm -f ./*.deb && cpack -G DEB >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  exit 1
}
debs=("$build"/libvolrec0_*.deb "$build"/libvolrec-dev_*.deb "$build"/volrec_*.deb)
for deb in "${debs[@]}"; do
  pkg=$(dpkg-deb -f "$deb" Package)
  dpkg-deb -c "$deb" | grep "usr/share/doc/$pkg/copyright" >/dev/null || {
    echo "package: $pkg has no copyright file" >&2
    exit 1
  }
  echo "package: $(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
done
dpkg-deb -f "${debs[2]}" Depends | grep -q "libvolrec0 (= " || {
  echo "package: volrec does not depend on libvolrec0" >&2
  exit 1
}

if [ "$(id -u)" != 0 ]; then
  echo "package: installing the .debs skipped (needs root)"
  exit 0
fi
for p in libvolrec0 libvolrec-dev volrec; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "package: installing the .debs skipped ($p is installed already and is left alone)"
    exit 0
  fi
done
export DEBIAN_FRONTEND=noninteractive
installed=(volrec libvolrec-dev libvolrec0)
(cd "$build" && apt-get install -y -qq --no-install-recommends \
  "./$(basename "${debs[0]}")" "./$(basename "${debs[1]}")" "./$(basename "${debs[2]}")" >/dev/null)
/usr/bin/volrec sample "$work/deb-sample" >/dev/null
/usr/bin/volrec find "$work/deb-sample/saba" --channel 1
cc -o "$work/c-program" "$down/downstream.c" $(pkg-config --cflags --libs volrec)
"$work/c-program" "$work/deb-sample/v20.img"
# The binding, away from any build tree, finds the installed library.
mkdir "$work/py" && cp -r "$root/python/volrec" "$work/py/"
(cd "$work" && env -u VOLREC_LIBRARY -u VOLREC_BUILD_DIR PYTHONPATH="$work/py" /usr/bin/python3 -c \
  "import sys, volrec; print(len(volrec.Disk(sys.argv[1]).find(1)), 'recordings through', volrec.load_library()._name)" \
  "$work/deb-sample/saba")
apt-get remove -y -qq --purge "${installed[@]}" >/dev/null
installed=()
echo "package: the .debs install, work and are removed again"
