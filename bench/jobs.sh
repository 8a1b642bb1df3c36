#!/usr/bin/env bash
# Many pages at once and warm captures: kw52-snap --jobs 1, 2, 4 against
# Playwright with as many pages open at once, and kw52-snap --serve against
# a cold kw52-snap, a cold CutyCapt and a warm Playwright; prints the
# figures and writes them into bench/results.md. Run by hand (it installs
# what it needs).
#   bench/jobs.sh [--jobs 1,2,4] [--small 200] [--articles 50] [--requests 200] [--only throughput,latency]
#   BUILD=build directory (default build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/peers/setup.sh"

python3 "$here/peers/jobs.py" --snap "$build/kw52-snap" --site "$site" --checker "$checker" "$@"
