#!/usr/bin/env bash
# kw52-snap --compare against odiff (npm odiff-bin) and pixelmatch (npm
# pixelmatch, with pngjs) on the same picture pairs: identical 1,000 x
# 100,000 pictures; one 50 x 50 region changed in 1,000 x 20,000; a 120-px
# band inserted at y 2,000 of 1,000 x 20,000; the site fixture's article
# captured before and after an edit. Prints, for each pair and tool, the
# wall time (median of --runs) on the machine as it is and again beside a
# busy loop this script starts on one core, the CPU time and peak memory
# (/usr/bin/time -v) and what the tool reports. The peers are installed
# into bench/compare-peers/ (not part of the repository).
#   bench/compare.sh [--runs N]   BUILD=build directory (default build), PAIRS="same region band article",
#                                 PIXELMATCH=0 leaves pixelmatch out (it takes minutes)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD:-$root/build}
[[ "$build" = /* ]] || build=$root/$build
runs=3
[ "${1:-}" = "--runs" ] && runs=$2

peers=$here/compare-peers
[ -x "$peers/node_modules/.bin/odiff" ] && [ -x "$peers/node_modules/.bin/pixelmatch" ] ||
  npm install --prefix "$peers" --no-save --no-package-lock --no-audit --no-fund odiff-bin pixelmatch pngjs >/dev/null
odiff=$peers/node_modules/.bin/odiff
pixelmatch=$peers/node_modules/.bin/pixelmatch

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kw52-snap kw52-site kw52_bench_compare_pairs -j2 >/dev/null
snap=$build/kw52-snap

out=$here/out/compare
mkdir -p "$out"
[ -f "$out/band-a-padded.png" ] || "$build/bench/kw52_bench_compare_pairs" "$out"

# The article before and after an edit: a paragraph added near the top
# (what follows moves down) and a word changed below it.
if [ ! -f "$out/article-b.png" ]; then
  . "$here/timing.sh"
  start_site "$build"
  trap 'kill $site_pid 2>/dev/null || true' EXIT
  edit='const ps = document.querySelectorAll("main p");
        const added = document.createElement("p");
        added.textContent = "An added paragraph: the release notes of this version, two lines long so that everything below it moves down.";
        ps[1].after(added);
        ps[3].textContent = ps[3].textContent.replace(/[a-z]+/, "changed");'
  "$snap" -q -o "$out/article-a.png" "$site/article"
  "$snap" -q -o "$out/article-b.png" --script "$edit" "$site/article"
  kill $site_pid
  trap - EXIT
fi

# measure TOOL ARGS...: sets $wall (median of $runs), $cpu, $peak_mb and $said (the last run's output).
measure() {
  local walls=() report
  report=$(mktemp)
  for _ in $(seq "$runs"); do
    /usr/bin/time -v -o "$report" "$@" >"$report.out" 2>&1 || true
    walls+=("$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$report")")
  done
  wall=$(printf '%s\n' "${walls[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  cpu=$(awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} END {printf "%.2f", u + s}' "$report")
  peak_mb=$(awk -F': ' '/Maximum resident set size/ {printf "%d", $2 / 1024}' "$report")
  said=$(cat "$report.out")
  rm -f "$report" "$report.out"
}

# What each tool reports, in a few words.
snap_words() {
  python3 -c 'import json, sys
j = json.loads(sys.argv[1].strip().splitlines()[-1])
ins = ", ".join("%d px at %d" % (b["height"], b["y"]) for b in j["inserted"]) or "none"
rem = ", ".join("%d px at %d" % (b["height"], b["y"]) for b in j["removed"]) or "none"
print("%s; inserted: %s; removed: %s; %d changed px in %d regions" % ("same" if j["same"] else "different", ins, rem, j["changedPixels"], len(j["changed"])))' "$1"
}
odiff_words() {
  python3 -c 'import sys
text = sys.argv[1].strip()
if text == "0": print("0 changed px (identical)"); sys.exit()
if ";" not in text: print(text.splitlines()[0] if text else "?"); sys.exit()
px, pct, lines = (text.split(";") + ["", ""])[:3]
rows = sorted(int(x) for x in lines.split(",") if x.strip())
runs = sum(1 for i, r in enumerate(rows) if i == 0 or rows[i - 1] != r - 1)
print("%s changed px (%s%%) on %d rows in %d runs of rows%s" % (px, pct, len(rows), runs, ", first at %d" % rows[0] if rows else ""))' "$1"
}
pixelmatch_words() { grep -E 'different pixels|error|do not match' <<<"$1" | tr '\n' ' '; echo; }

# measure_both TOOL ARGS...: measure, then again beside a busy loop on one
# core ($busy_wall); $cpu, $peak_mb and $said are those of the first.
measure_both() {
  local idle_wall idle_cpu idle_peak idle_said busy
  measure "$@"
  idle_wall=$wall idle_cpu=$cpu idle_peak=$peak_mb idle_said=$said
  bash -c 'while :; do :; done' &
  busy=$!
  trap 'kill $busy 2>/dev/null || true' EXIT
  measure "$@"
  kill "$busy"
  trap - EXIT
  wait "$busy" 2>/dev/null || true
  busy_wall=$wall wall=$idle_wall cpu=$idle_cpu peak_mb=$idle_peak said=$idle_said
}

printf '| pair | tool | wall s | wall s, one core busy | CPU s | peak MB | reports |\n|---|---|---|---|---|---|---|\n'
ratios=()
for pair in ${PAIRS:-same region band article}; do
  a=$out/$pair-a.png b=$out/$pair-b.png
  # pixelmatch compares pictures of one size: the old one padded with white.
  pa=$a; [ -f "$out/$pair-a-padded.png" ] && pa=$out/$pair-a-padded.png
  measure_both "$snap" --compare "$a" "$b" -o "$out/$pair-snap-diff.png" --json
  printf '| %s | kw52-snap | %s | %s | %s | %s | %s |\n' "$pair" "$wall" "$busy_wall" "$cpu" "$peak_mb" "$(snap_words "$said")"
  snap_wall=$wall snap_busy=$busy_wall
  measure_both "$odiff" "$a" "$b" "$out/$pair-odiff-diff.png" --parsable-stdout --output-diff-lines
  printf '| %s | odiff | %s | %s | %s | %s | %s |\n' "$pair" "$wall" "$busy_wall" "$cpu" "$peak_mb" "$(odiff_words "$said")"
  ratios+=("$(awk -v p="$pair" -v a="$snap_wall" -v b="$wall" -v c="$snap_busy" -v d="$busy_wall" \
    'BEGIN {printf "| %s | %.2f× | %.2f× |", p, a / b, c / d}')")
  [ "${PIXELMATCH:-1}" = 1 ] || continue
  measure_both "$pixelmatch" "$pa" "$b" "$out/$pair-pixelmatch-diff.png" 0.1
  printf '| %s | pixelmatch | %s | %s | %s | %s | %s |\n' "$pair" "$wall" "$busy_wall" "$cpu" "$peak_mb" "$(pixelmatch_words "$said")"
done

# kw52-snap's wall time as a share of odiff's (the target: at most 0.5).
printf '\n| pair | kw52-snap / odiff | one core busy |\n|---|---|---|\n'
printf '%s\n' "${ratios[@]}"
