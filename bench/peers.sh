#!/usr/bin/env bash
# kw52-snap against Playwright (Debian's Chromium), CutyCapt and
# wkhtmltoimage on pages of the local test site; prints a table and writes
# bench/results.md. Run by hand (it installs what it needs).
#   bench/peers.sh [--runs N] [--only kw52-snap,playwright,...]
#   BUILD=build directory (default build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/peers/setup.sh"

python3 "$here/peers/bench.py" --snap "$build/kw52-snap" --site "$site" --checker "$checker" "$@"
