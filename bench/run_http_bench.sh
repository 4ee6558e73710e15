#!/usr/bin/env bash
# Hand-run benchmark of the HTTP engine against nginx on 127.0.0.1, side by
# side with curl and aria2c in the same run. Never run by CI.
#
# Needs (Debian): apt-get install nginx-light aria2 curl
# Build:          BUILD_DIR=build-bench bash scripts/build.sh -DSORVANE_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
# Run:            bash bench/run_http_bench.sh [build-bench]
#
# 1. One connection (nginx with byte ranges off): the engine against
#    `curl -o`, 1 GiB to disk, median of 5 each.
# 2. limit_rate 20m per connection: the engine's 5 ranges (merge included)
#    against its own single connection and against `aria2c -x5 -s5`.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build-bench}"
BENCH="$BUILD_DIR/bin/http_bench"
[ -x "$BENCH" ] || { echo "build $BENCH first (see the header of this script)"; exit 1; }
command -v nginx >/dev/null || PATH="$PATH:/usr/sbin"
for tool in nginx curl aria2c; do command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }; done

RUNS="${RUNS:-5}"
LIMITED_RUNS="${LIMITED_RUNS:-3}"
PORT="${PORT:-18089}"
WORK="$(mktemp -d /tmp/sorvane-http-bench.XXXXXX)"
NGINX_PID=""
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/out" "$WORK/logs"
echo "making a 1 GiB file..."
head -c 1073741824 /dev/urandom > "$WORK/www/big.bin"
SUM="$(sha256sum "$WORK/www/big.bin" | cut -d' ' -f1)"

cat > "$WORK/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log;
user root root;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $WORK/logs/body;
  proxy_temp_path $WORK/logs/proxy;
  fastcgi_temp_path $WORK/logs/fastcgi;
  uwsgi_temp_path $WORK/logs/uwsgi;
  scgi_temp_path $WORK/logs/scgi;
  server {
    listen 127.0.0.1:$PORT;
    location /plain/   { alias $WORK/www/; max_ranges 0; }
    location /limited/ { alias $WORK/www/; limit_rate 20m; }
    location /limited-plain/ { alias $WORK/www/; limit_rate 20m; max_ranges 0; }
  }
}
CONF
nginx -p "$WORK" -e "$WORK/logs/error.log" -c "$WORK/nginx.conf" &
NGINX_PID=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$PORT/plain/big.bin" -r 0-0 && break; sleep 0.1; done
BASE="http://127.0.0.1:$PORT"

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
check() {
  local f="$1"
  [ "$(sha256sum "$f" | cut -d' ' -f1)" = "$SUM" ] || { echo "MISMATCH in $f"; exit 1; }
}

engine_run() {  # url -> prints seconds, records rss
  rm -rf "$WORK/out"; mkdir -p "$WORK/out"
  local line
  line="$("$BENCH" "$1" "$WORK/out")"
  echo "$line" >> "$WORK/engine.log"
  check "$WORK/out/big.bin"
  echo "$line" | sed -E 's/.*seconds=([0-9.]+).*/\1/'
}
curl_run() {
  rm -rf "$WORK/out"; mkdir -p "$WORK/out"
  local t0 t1; t0="$(now)"
  curl -s -o "$WORK/out/big.bin" "$1"
  t1="$(now)"
  check "$WORK/out/big.bin"
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}'
}
curl_sync_run() {  # curl, then the file forced to disk as the engine does before its rename
  rm -rf "$WORK/out"; mkdir -p "$WORK/out"
  local t0 t1; t0="$(now)"
  curl -s -o "$WORK/out/big.bin" "$1"
  sync "$WORK/out/big.bin"
  t1="$(now)"
  check "$WORK/out/big.bin"
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}'
}
aria_run() {
  rm -rf "$WORK/out"; mkdir -p "$WORK/out"
  local t0 t1; t0="$(now)"
  aria2c -q -x5 -s5 --allow-overwrite=true --auto-file-renaming=false -d "$WORK/out" -o big.bin "$1"
  t1="$(now)"
  check "$WORK/out/big.bin"
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}'
}

echo "== one connection, no limit, median of $RUNS (1 GiB to disk)"
: > "$WORK/curl1"; : > "$WORK/eng1"; : > "$WORK/curlsync1"
for i in $(seq "$RUNS"); do
  curl_run "$BASE/plain/big.bin" >> "$WORK/curl1"
  engine_run "$BASE/plain/big.bin" >> "$WORK/eng1"
  curl_sync_run "$BASE/plain/big.bin" >> "$WORK/curlsync1"
done
C1="$(median < "$WORK/curl1")"; E1="$(median < "$WORK/eng1")"; CS1="$(median < "$WORK/curlsync1")"
printf 'curl -o              : %s s (runs: %s)\n' "$C1" "$(tr '\n' ' ' < "$WORK/curl1")"
printf 'curl -o, then fsync  : %s s (runs: %s)\n' "$CS1" "$(tr '\n' ' ' < "$WORK/curlsync1")"
printf 'engine (fsync incl.) : %s s (runs: %s)\n' "$E1" "$(tr '\n' ' ' < "$WORK/eng1")"
printf 'engine speed / curl speed = %.3f (goal >= 0.85)\n' "$(awk -v a="$C1" -v b="$E1" 'BEGIN {print a / b}')"
printf 'engine speed / (curl + fsync) speed = %.3f\n' "$(awk -v a="$CS1" -v b="$E1" 'BEGIN {print a / b}')"

echo "== limit_rate 20m per connection"
: > "$WORK/eng5"; : > "$WORK/aria5"
for i in $(seq "$LIMITED_RUNS"); do
  engine_run "$BASE/limited/big.bin" >> "$WORK/eng5"
  aria_run "$BASE/limited/big.bin" >> "$WORK/aria5"
done
S1="$(engine_run "$BASE/limited-plain/big.bin")"
E5="$(median < "$WORK/eng5")"; A5="$(median < "$WORK/aria5")"
printf 'engine, 1 connection : %s s\n' "$S1"
printf 'engine, 5 ranges     : %s s (runs: %s)\n' "$E5" "$(tr '\n' ' ' < "$WORK/eng5")"
printf 'aria2c -x5 -s5       : %s s (runs: %s)\n' "$A5" "$(tr '\n' ' ' < "$WORK/aria5")"
printf '5 ranges / 1 connection speed = %.2f (goal >= 4.5)\n' "$(awk -v a="$S1" -v b="$E5" 'BEGIN {print a / b}')"
printf '5 ranges / aria2c speed       = %.3f (goal >= 1.0)\n' "$(awk -v a="$A5" -v b="$E5" 'BEGIN {print a / b}')"
echo "== engine runs (peak RSS in KiB)"
cat "$WORK/engine.log"
