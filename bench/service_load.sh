#!/usr/bin/env bash
# The capture service under load: small pages and 20,000-px pages from many
# clients at once on loopback, with a new connection per request and with
# keep-alive clients; latency percentiles, requests a second, the service
# tree's memory and open descriptors before and after, the small page's
# idle median beside its median under load, and what the address policy
# (its proxy) costs a batch. Prints the figures; needs nothing but the build
# and python3.
#   bench/service_load.sh [--small 2000] [--long 100] [--clients 16] [--jobs N]
#   BUILD=build directory (default build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD:-$root/build}
[[ "$build" = /* ]] || build=$root/$build
cmake --build "$build" --target kw52-snap kw52-site -j"$(nproc)" >/dev/null
. "$here/timing.sh"
start_site "$build"
trap 'kill $site_pid 2>/dev/null || true' EXIT
python3 "$here/peers/service_load.py" --snap "$build/kw52-snap" --site "$site" "$@"
