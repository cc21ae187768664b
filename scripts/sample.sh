#!/usr/bin/env bash
# The main command: on a fresh Debian machine installs what is missing, builds the volrec
# tool, writes the sample disks and shows what the tool does with them, ending with an
# exported clip that ffprobe must decode.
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

show sample "$dir"
show info "$dir/saba"
show find "$dir/saba" --channel 1
show logs "$dir/saba" --major operation
show export "$dir/saba" --channel 1 --from 2010-06-15T12:00:05 --to 2010-06-15T12:00:15 \
  -o "$dir/clip.mpg"

echo
echo "\$ ffprobe $dir/clip.mpg"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 "$dir/clip.mpg" | tr -dc '0-9')
codec=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 \
  "$dir/clip.mpg" | tr -dc 'a-z0-9')
if [ -z "$frames" ] || [ "$frames" -eq 0 ]; then
  echo "the exported clip does not decode" >&2
  exit 1
fi
echo "the clip decodes: $frames $codec frames ($((frames / 25)) s at 25 frames a second)"
