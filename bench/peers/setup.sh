# Set-up shared by the peer benchmarks (sourced): installs the peers,
# builds kw52-snap and the site fixture, starts the site. Expects $here
# (bench/); sets $root, $build ($BUILD, default build/), $site and $checker.
root=$(cd "$here/.." && pwd)
build=${BUILD:-$root/build}
[[ "$build" = /* ]] || build=$root/$build
# Debian packages of the peers (not needed to build or test the program).
mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/packages.txt")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
[ -d "$here/node_modules/playwright-core" ] ||
  npm install --prefix "$here" --no-save --no-package-lock --no-audit --no-fund playwright-core >/dev/null

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kw52-snap kw52-site -j"$(nproc)" >/dev/null
checker=$build/kw52-bench-check-picture
g++ -O2 -std=c++17 -o "$checker" "$here/peers/check_picture.cpp" $(pkg-config --cflags --libs libpng)

. "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/timing.sh"
start_site "$build"
trap 'kill $site_pid 2>/dev/null || true' EXIT

