#!/usr/bin/env bash
# The browser window's capture, from the capture command to the PNG file
# written (Save As answered by the program at once), beside kw52-snap on
# the same pages of the local test site, in the same run.
#   bench/browser_window.sh [RUNS]      (default 3)
#   BUILD=build directory (default build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD:-$root/build}
[[ "$build" = /* ]] || build=$root/$build
runs=${1:-3}
if [ ! -x "$build/bench/kw52_bench_browser_window" ] || [ ! -x "$build/kw52-snap" ]; then
  echo "build the benchmarks first: cmake --build $build --target kw52_bench_browser_window kw52-snap kw52-site" >&2
  exit 1
fi

out=$(mktemp -d)
log=$out/site.log
"$build/kw52-site" --port 0 >"$log" &
site_pid=$!
trap 'kill $site_pid 2>/dev/null || true; rm -rf "$out"' EXIT
for _ in $(seq 100); do grep -q '^listening on ' "$log" && break; sleep 0.05; done
site=$(sed -n 's/^listening on //p' "$log")

# Pages of 20,000 and 100,000 px: 1000-px bands in six colours.
bands() { local n=$1 h=""; for _ in $(seq "$n"); do h+="1000,"; done; echo "$site/bands?h=${h%,}"; }
pages=("$(bands 20)" "$(bands 100)")
names=("20,000 px" "100,000 px")

export HOME=$out/home
mkdir -p "$HOME"
# The window's view width, so kw52-snap captures the same picture.
xvfb=(xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp")

# window_s: from the capture command to the file written, less the time the
# Save As dialog was open (a user's time, not the program's).
# capture_s and write_s are its two parts: to the dialog, and from the
# dialog's answer to the file written.
printf '%-11s %-5s %12s %10s %10s %10s %12s %8s\n' page run window_s capture_s write_s dialog_s kw52-snap_s ratio
for ((r = 1; r <= runs; r++)); do
  mapfile -t lines < <("${xvfb[@]}" dbus-run-session -- "$build/bench/kw52_bench_browser_window" "$out" "${pages[@]}" | grep "^http")
  for i in 0 1; do
    read -r _ total dialog size capture write <<<"${lines[$i]}"
    seconds=$(echo "$total - $dialog" | bc -l)
    width=${size%x*}
    # kw52-snap: the whole command (start, load, capture, write) less the
    # same command on a one-band page (start and load alone).
    t0=$(date +%s.%N)
    "$build/kw52-snap" -q -w $((width + 16)) -o "$out/snap.png" "${pages[$i]}"
    t1=$(date +%s.%N)
    "$build/kw52-snap" -q -w $((width + 16)) -o "$out/base.png" "$site/bands?h=1000"
    t2=$(date +%s.%N)
    snap=$(echo "($t1 - $t0) - ($t2 - $t1)" | bc -l)
    printf '%-11s %-5s %12.3f %10.3f %10.3f %10.3f %12.3f %8.2f\n' "${names[$i]}" "$r" "$seconds" "$capture" "$write" "$dialog" "$snap" \
      "$(echo "$seconds / $snap" | bc -l)"
  done
done
