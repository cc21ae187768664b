#!/usr/bin/env bash
# Installs the Debian packages volrec needs to build and test, when they are missing.
# As root it uses apt-get; otherwise it names what to install and stops.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev
      libcli11-dev nlohmann-json3-dev libssl-dev ffmpeg pkg-config
      libclang-rt-14-dev valgrind
      libtsk-dev libewf-dev libafflib-dev libvmdk-dev sleuthkit ewf-tools afflib-tools dosfstools mtools qemu-utils
      e2fsprogs fdisk ntfs-3g
      libavcodec-dev libavformat-dev libswscale-dev libavutil-dev
      chromium python3-jsonschema
      dpkg-dev file make python3-pytest python3-setuptools python3-pip python3-venv)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "volrec needs these Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
