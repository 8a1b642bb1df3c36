# Shared by the benchmarks that time whole commands (sourced).

# seconds CMD...: runs CMD, its output dropped, and prints its wall time in
# seconds; a failure is told on stderr.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || echo "  (exit $?: $1 ...)" >&2
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.2f\n", b - a}'
}

# median: the median of the numbers on standard input, one a line.
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# serve_folder DIR PATH: serves DIR over HTTP on a free port of 127.0.0.1
# (sets $port and $server, the server's pid) and waits until PATH answers.
serve_folder() {
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$1" >/dev/null 2>&1 &
  server=$!
  python3 - "http://127.0.0.1:$port/$2" <<'PY'
import sys, time, urllib.request
for _ in range(100):
    try:
        urllib.request.urlopen(sys.argv[1], timeout=1); break
    except OSError:
        time.sleep(0.05)
PY
}

# start_site BUILD: starts the local test site (BUILD/kw52-site) on a free
# port of 127.0.0.1, sets $site (its address) and $site_pid, and waits until
# it listens. The caller ends it (kill $site_pid).
start_site() {
  local log
  log=$(mktemp)
  "$1/kw52-site" --port 0 >"$log" &
  site_pid=$!
  for _ in $(seq 100); do grep -q '^listening on ' "$log" && break; sleep 0.05; done
  site=$(sed -n 's/^listening on //p' "$log")
  rm -f "$log"
}
