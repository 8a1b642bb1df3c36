#!/usr/bin/env bash
# Workers on a Redis stream against one kw52-snap -i on the same list:
# prints the figures and writes them into bench/results.md. Run by hand.
#   bench/stream.sh [--pages 200]
#   BUILD=build directory (default build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/peers/setup.sh"

python3 "$here/peers/stream.py" --snap "$build/kw52-snap" --site "$site" "$@"
