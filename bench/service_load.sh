#!/usr/bin/env bash
# The capture service under load: small pages and 20,000-px pages from many
# clients at once on loopback, with a new connection per request and with
# keep-alive clients, then the same mix paced below what the service carries;
# latency percentiles, requests a second, how long requests waited for a view
# and how long they were on one, CPU per request, the service tree's memory
# and open descriptors before and after (and what the descriptors that came
# are), the small page's idle median beside its median under load, and what
# the address policy (its proxy) costs a batch. All of it on the machine as
# it is and beside a busy loop on one core that the script starts, side by
# side. Prints the figures; needs nothing but the build and python3.
#   bench/service_load.sh [--small 2000] [--long 100] [--clients 16] [--jobs N]
#                         [--load idle|busy|both] [--paced-share 0.5 | --paced-rate R] [--idle 20] [--log FILE]
#   (a short run while working on it: --small 200 --long 10)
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
