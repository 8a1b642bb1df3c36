#!/usr/bin/env bash
# kw52-snap on a page of charts drawn by plotly.js (bench/pages/charts.html,
# the library from the npm registry), served on 127.0.0.1: the capture as
# it is, the capture with --no-lazy-load (no scroll-through), and Playwright
# (Debian's Chromium), turn about, RUNS times; prints each run's wall
# times, the medians and the ratios.
#   bench/charts.sh [RUNS]        (run bench/peers.sh once first: it
#                                  installs Chromium and Playwright)
#   BUILD=build directory (default build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD:-$root/build}
runs=${1:-5}
[ -d "$here/node_modules/playwright-core" ] || { echo "run bench/peers.sh first (Playwright)" >&2; exit 2; }
# A prefix of its own: an install into bench/ would prune Playwright.
lib=$here/out/plotly
[ -f "$lib/node_modules/plotly.js-dist-min/plotly.min.js" ] ||
  npm install --prefix "$lib" --no-save --no-package-lock --no-audit --no-fund plotly.js-dist-min@2 >/dev/null
cmake --build "$build" --target kw52-snap -j"$(nproc)" >/dev/null

out=$(mktemp -d)
mkdir "$out/site"
cp "$here/pages/charts.html" "$out/site/index.html"
cp "$lib/node_modules/plotly.js-dist-min/plotly.min.js" "$out/site/"
. "$here/timing.sh"
serve_folder "$out/site" index.html
trap 'kill $server 2>/dev/null || true; rm -rf "$out"' EXIT
url="http://127.0.0.1:$port/index.html"

snap=() still=() play=()
for r in $(seq "$runs"); do
  s=$(seconds env -u DISPLAY "$build/kw52-snap" -q -o "$out/snap.png" "$url")
  n=$(seconds env -u DISPLAY "$build/kw52-snap" -q --no-lazy-load -o "$out/still.png" "$url")
  p=$(seconds env -u DISPLAY node "$here/peers/playwright_shot.js" "$out/play.png" "$url")
  echo "run $r: kw52-snap $s s, with --no-lazy-load $n s, playwright $p s"
  snap+=("$s") still+=("$n") play+=("$p")
done
ms=$(printf '%s\n' "${snap[@]}" | median) mn=$(printf '%s\n' "${still[@]}" | median)
mp=$(printf '%s\n' "${play[@]}" | median)
echo "median: kw52-snap $ms s, with --no-lazy-load $mn s, playwright $mp s"
echo "kw52-snap / playwright $(awk -v a="$ms" -v b="$mp" 'BEGIN {printf "%.2f", a / b}')," \
     "kw52-snap / --no-lazy-load $(awk -v a="$ms" -v b="$mn" 'BEGIN {printf "%.2f", a / b}')"
cmp -s "$out/snap.png" "$out/still.png" && echo "the two kw52-snap pictures are the same file" ||
  echo "the two kw52-snap pictures differ"
