#!/usr/bin/env bash
# kw52-snap against Playwright (Debian's Chromium) on real documentation
# pages: the Rust standard library's, from Debian's rust-doc, served on
# 127.0.0.1. Each tool captures the same batch of pages in one process,
# turn about, RUNS times; prints each run's wall time, the medians, their
# ratio, and the height each tool gave each page.
#   bench/real_docs.sh [RUNS]     (run bench/peers.sh once first: it
#                                  installs Chromium and Playwright)
#   BUILD=build directory (default build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD:-$root/build}
runs=${1:-3}
docs=/usr/share/doc/rust-doc/html
if [ ! -d "$docs/std" ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends rust-doc
fi
[ -d "$here/node_modules/playwright-core" ] || { echo "run bench/peers.sh first (Playwright)" >&2; exit 2; }
cmake --build "$build" --target kw52-snap -j"$(nproc)" >/dev/null

. "$here/timing.sh"
out=$(mktemp -d)
serve_folder "$docs" std/index.html
trap 'kill $server 2>/dev/null || true; rm -rf "$out"' EXIT

pages=(std/index.html std/vec/struct.Vec.html std/string/struct.String.html std/collections/struct.HashMap.html
       std/iter/trait.Iterator.html std/option/enum.Option.html std/primitive.str.html std/fs/index.html)
urls=()
for p in "${pages[@]}"; do urls+=("http://127.0.0.1:$port/$p"); done

snap=() play=()
for r in $(seq "$runs"); do
  s=$(seconds env -u DISPLAY "$build/kw52-snap" -q -o "$out/snap-{n}.png" "${urls[@]}")
  p=$(seconds env -u DISPLAY node "$here/peers/playwright_shot.js" "$out/play-{n}.png" "${urls[@]}")
  echo "run $r: kw52-snap $s s, playwright $p s"
  snap+=("$s") play+=("$p")
done
ms=$(printf '%s\n' "${snap[@]}" | median) mp=$(printf '%s\n' "${play[@]}" | median)
echo "median: kw52-snap $ms s, playwright $mp s, ratio $(awk -v a="$ms" -v b="$mp" 'BEGIN {printf "%.2f", a / b}')"
echo "heights (kw52-snap / playwright):"
h() { python3 -c 'import struct,sys; print(struct.unpack(">I", open(sys.argv[1],"rb").read(24)[20:24])[0])' "$1" 2>/dev/null || echo "-"; }
for i in "${!pages[@]}"; do
  n=$((i + 1))
  echo "  ${pages[$i]}: $(h "$out/snap-$n.png") / $(h "$out/play-$n.png")"
done
