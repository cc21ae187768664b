#!/usr/bin/env bash
# Runs the search, positioning and stream benchmarks and prints the performance table as
# ratios, each row against its baseline measured in the same run, with the machine's core
# count and load. The default run is short; --full adds the 1 GiB positioning recording
# and the stream rows (several minutes).
#   bench/table.sh [build-dir] [--full]
set -euo pipefail
build=build full=0
for a in "$@"; do
  case $a in
    --full) full=1 ;;
    *) build=$a ;;
  esac
done
b=$build/bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
run() {  # program, filter, output name
  # The results go to a file of their own: the library's debug lines share stdout.
  "$b/$1" --benchmark_filter="$2" --benchmark_min_time=0.2 --benchmark_out="$out/$3.json" \
    --benchmark_out_format=json >/dev/null 2>&1
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
run bench_search 'BM_(SearchAndDrain|PlainReadOfTheIndex|SearchOneChannel)/' saba
run bench_v20_search 'BM_(SearchOneChannel|ReadBlockRecordsAlone|SearchAmongManyGuids|ReadBothTreeCopies|ReadManyGuidsBlockFiles|OpenManyGuidsAlone|V20SearchAndDrain|V20SearchAlone|ReadGrowthRecords)' v20
run bench_disk_opens 'BM_Raw(File|Log)Search' opens
if [ "$full" = 1 ]; then
  run bench_media 'BM_(PreciseFileByTimePs|PreciseFileByTimePsCold|LinearScan|PlainReadToTheKeyFrame)/10$|BM_BisectionReadsAlone/10/' media
  run bench_stream 'BM_(IdleAtEnd|PausedStreams|128StreamsVsPlainReads|StreamByFile/folder|PlainRead/folder)' stream
fi
python3 - "$out" "$(nproc)" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import json, os, sys
out, cores, load0, load1 = sys.argv[1:5]
t = {}
for f in os.listdir(out):
    for r in json.load(open(os.path.join(out, f))).get("benchmarks", []):
        if r.get("run_type", "iteration") == "iteration":
            t[r["name"]] = r
def ms(n):
    r = t.get(n)
    return None if r is None else r["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[r["time_unit"]]
rows = []
def ratio(label, num, den, target):
    a, b = ms(num), ms(den)
    rows.append((label, f"{a / b:.2f}x" if a and b else "n/a", target))
def counter(label, name, key, target):
    r = t.get(name)
    rows.append((label, f"{r[key]:.3g}" if r and key in r else "n/a", target))
ratio("Saba 64k results + drain vs both index copies", "BM_SearchAndDrain/16/4000", "BM_PlainReadOfTheIndex/16/4000", "<= 4x")
for files, n in (("40", "10k"), ("400", "100k"), ("4000", "1M")):
    ratio(f"Saba {n} results + drain vs both index copies", f"BM_SearchAndDrain/1/{files}", f"BM_PlainReadOfTheIndex/1/{files}", "<= 4x")
for files, n in (("40", "10k"), ("400", "100k"), ("4000", "1M")):
    counter(f"Saba {n}: heap held / result records", f"BM_SearchOneChannel/1/{files}", "heap_per_result_record", "<= 1.5")
ratio("v2.0 one channel folder vs block records alone", "BM_SearchOneChannel/raw:0", "BM_ReadBlockRecordsAlone/raw:0", "<= 1.5x")
ratio("v2.0 one channel raw vs block records alone", "BM_SearchOneChannel/raw:1", "BM_ReadBlockRecordsAlone/raw:1", "<= 1.5x")
ratio("v2.0 among many GUIDs vs both tree copies", "BM_SearchAmongManyGuids/channel:2", "BM_ReadBothTreeCopies", "<= 2x")
ratio("  of which the database open alone", "BM_OpenManyGuidsAlone", "BM_ReadBothTreeCopies", "")
ratio("  of which the open and the walk (no block read)", "BM_SearchAmongManyGuids/channel:9", "BM_ReadBothTreeCopies", "")
ratio("  the 1000 block files read plainly, vs both tree copies", "BM_ReadManyGuidsBlockFiles", "BM_ReadBothTreeCopies", "")
a, b, c = ms("BM_SearchAmongManyGuids/channel:2"), ms("BM_ReadBothTreeCopies"), ms("BM_ReadManyGuidsBlockFiles")
rows.append(("  the search vs both copies and the block files read plainly",
             f"{a / (b + c):.2f}x" if a and b and c else "n/a", ""))
for blocks, n in (("40", "10k"), ("400", "100k"), ("4000", "1M")):
    ratio(f"v2.0 {n} results + drain vs one read of each block's records", f"BM_V20SearchAndDrain/{blocks}", f"BM_ReadGrowthRecords/{blocks}", "<= 1.5x")
    if f"BM_V20SearchAlone/{blocks}" in t:
        ratio("  of which the search alone (no drain)", f"BM_V20SearchAlone/{blocks}", f"BM_ReadGrowthRecords/{blocks}", "")
for blocks, n in (("40", "10k"), ("400", "100k"), ("4000", "1M")):
    counter(f"v2.0 {n}: heap held / result records", f"BM_V20SearchAndDrain/{blocks}", "heap_per_result_record", "<= 1.5")
counter("opens of a raw v2.0 image by one VOLREC_FindFile", "BM_RawFileSearch", "disk_opens", "1")
counter("opens of a raw v2.0 image by one VOLREC_FindLog", "BM_RawLogSearch", "disk_opens", "1")
if "BM_LinearScan/10" in t:
    a, b = ms("BM_LinearScan/10"), ms("BM_PreciseFileByTimePs/10")
    rows.append(("time positioning, first tenth of 1 GiB: scan / bisection", f"{a / b:.1f}x", ">= 50x"))
    counter("  MiB the bisection reads", "BM_PreciseFileByTimePs/10", "MiB_read", "")
    counter("  reads it makes", "BM_PreciseFileByTimePs/10", "reads", "")
    ratio("  scan / bisection with the CPU caches swept before each", "BM_LinearScan/10", "BM_PreciseFileByTimePsCold/10", "")
    ratio("  scan / the bisection's reads alone, as made", "BM_LinearScan/10", "BM_BisectionReadsAlone/10/0", "")
    ratio("  scan / the bisection's reads alone, meeting ones merged", "BM_LinearScan/10", "BM_BisectionReadsAlone/10/1", "")
    ratio("  one plain read of the bytes up to the key frame / bisection", "BM_PlainReadToTheKeyFrame/10", "BM_PreciseFileByTimePs/10", "")
if "BM_IdleAtEnd/iterations:1/real_time" in t:
    counter("one paused stream, cpu of a core", "BM_PausedStreams/1/iterations:1/real_time", "cpu_of_a_core", "<= 0.001")
    counter("128 paused streams, cpu of a core", "BM_PausedStreams/128/iterations:1/real_time", "cpu_of_a_core", "<= 0.05")
    counter("one stream idle at its segment's end, cpu of a core", "BM_IdleAtEnd/iterations:1/real_time", "cpu_of_a_core", "<= 0.01")
    counter("128 streams of 64 MiB vs 128 parallel plain reads", "BM_128StreamsVsPlainReads/iterations:3/real_time", "wall_ratio", "<= 1.5")
    ratio("stream by file vs plain read", "BM_StreamByFile/folder/real_time", "BM_PlainRead/folder/real_time", "")
w = max(len(r[0]) for r in rows)
print(f"cores {cores}; load before {load0}, after {load1}")
print(f"{'row':<{w}}  {'now':>8}  target")
for label, now, target in rows:
    print(f"{label:<{w}}  {now:>8}  {target}")
PY
