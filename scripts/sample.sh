#!/usr/bin/env bash
# The main command: on a fresh Debian machine installs what is missing, builds the volrec
# tool, writes the sample disks (Saba and v2.0) and shows what the tool does with them, ending
# with a clip exported from a Saba disk and one from a v2.0 raw disk, both of which ffprobe
# must decode.
# Usage: scripts/sample.sh [DIR]      (default DIR: ./sample)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target volrec_cli -j "$(nproc 2>/dev/null || echo 2)"

volrec=build/tools/volrec/volrec
dir=${1:-sample}
show() {
  echo
  echo "\$ volrec $*"
  "$volrec" "$@"
}

# Decodes a clip with ffprobe; fails unless it holds video frames.
probe() {
  echo
  echo "\$ ffprobe $1"
  local frames codec
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$1" | tr -dc '0-9')
  codec=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 \
    "$1" | tr -dc 'a-z0-9')
  if [ -z "$frames" ] || [ "$frames" -eq 0 ]; then
    echo "the exported clip $1 does not decode" >&2
    exit 1
  fi
  echo "the clip decodes: $frames $codec frames ($((frames / 25)) s at 25 frames a second)"
}

# Three disks with the same recordings and log: a Saba folder, a v2.0 folder, a v2.0 raw image.
show sample "$dir"
for disk in saba v20 v20.img; do
  show info "$dir/$disk"
done
for disk in saba v20 v20.img; do
  show find "$dir/$disk" --channel 1
done
for disk in saba v20 v20.img; do
  show logs "$dir/$disk" --major operation
done
show export "$dir/saba" --channel 1 --from 2010-06-15T12:00:05 --to 2010-06-15T12:00:15 \
  -o "$dir/clip.mpg" --force  # the clip of an earlier run is this script's own
probe "$dir/clip.mpg"
show export "$dir/v20.img" --channel 1 --from 2010-06-15T12:00:05 --to 2010-06-15T12:00:15 \
  -o "$dir/clip-v20.mpg" --force
probe "$dir/clip-v20.mpg"
