#!/usr/bin/env bash
# Hand-run benchmark of the HTTP engine against nginx on 127.0.0.1, side by
# side with other download tools in the same run. Never run by CI.
#
# Needs (Debian): apt-get install nginx-light aria2 axel wget2 curl
# Build:          BUILD_DIR=build-bench bash scripts/build.sh -DSORVANE_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
# Run:            bash bench/run_http_bench.sh [build-bench]
#
# PARTS="1 3" runs only those parts. Every figure is the median of RUNS (5) runs,
# the tools taking turns within each round; every ratio compares figures of one run.
# 1. One connection, 1 GiB to disk (nginx with byte ranges off): the engine
#    (which forces the file to disk before it names it) against `curl -o`,
#    `curl -o` then `sync` of the file, `curl -o /dev/null`, wget2 and
#    `aria2c -x1`; wall and CPU seconds.
# 2. Five connections, limit_rate 20m per connection: the engine's 5 ranges,
#    merge included, against `axel -n 5`, `aria2c -x5 -s5` and five plain
#    `curl -r` of the engine's own five ranges at once, each into a file of
#    its own (what the fixed split can reach at best, with no merge).
# 3. 100 files of 1 MiB added at once (one adding thread each) against
#    `aria2c -j 16 -i LIST`.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build-bench}"
BENCH="$BUILD_DIR/bin/http_bench"
[ -x "$BENCH" ] || { echo "build $BENCH first (see the header of this script)"; exit 1; }
command -v nginx >/dev/null || PATH="$PATH:/usr/sbin"
for tool in nginx curl aria2c axel wget2 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

RUNS="${RUNS:-5}"
PARTS="${PARTS:-1 2 3}"  # which of the three comparisons to run
want() { case " $PARTS " in *" $1 "*) return 0 ;; esac; return 1; }
PORT="${PORT:-18089}"
WORK="$(mktemp -d "${BENCH_DIR:-/tmp}/sorvane-http-bench.XXXXXX")"
NGINX_PID=""
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www/files" "$WORK/out" "$WORK/logs" "$WORK/res"
echo "making a 1 GiB file and 100 files of 1 MiB in $WORK ..."
head -c 1073741824 /dev/urandom > "$WORK/www/big.bin"
SUM="$(sha256sum "$WORK/www/big.bin" | cut -d' ' -f1)"
for i in $(seq 100); do head -c 1048576 /dev/urandom > "$WORK/www/files/f$i.bin"; done
files_sum() { (cd "$1" && cat $(for i in $(seq 100); do echo "f$i.bin"; done) | sha256sum | cut -d' ' -f1); }
files_sum "$WORK/www/files" > "$WORK/files.sum"

cat > "$WORK/nginx.conf" <<CONF
worker_processes 4;
daemon off;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log;
user root root;
events { worker_connections 256; }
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
    location /files/   { alias $WORK/www/files/; }
  }
}
CONF
nginx -p "$WORK" -e "$WORK/logs/error.log" -c "$WORK/nginx.conf" &
NGINX_PID=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$PORT/plain/big.bin" -r 0-0 && break; sleep 0.1; done
BASE="http://127.0.0.1:$PORT"
for i in $(seq 100); do echo "$BASE/files/f$i.bin"; done > "$WORK/list.txt"
# Warm the page cache with what nginx serves.
cat "$WORK/www/big.bin" "$WORK/www/files/"*.bin > /dev/null

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
check_big() {
  [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$SUM" ] || { echo "MISMATCH in $1"; exit 1; }
}
check_files() {
  [ "$(files_sum "$1")" = "$(cat "$WORK/files.sum")" ] || { echo "MISMATCH in $1"; exit 1; }
}
fresh_out() { rm -rf "$WORK/out"; mkdir -p "$WORK/out"; sync -f "$WORK/out" 2>/dev/null || true; }
# timed NAME CMD...: runs CMD, appends its wall seconds to res/NAME and its
# CPU seconds (user + system, children included) to res/NAME.cpu.
timed() {
  local name="$1"; shift
  local t0 t1
  t0="$(date +%s.%N)"
  /usr/bin/time -f "%U %S" -o "$WORK/time.txt" "$@" > "$WORK/cmd.out"
  t1="$(date +%s.%N)"
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}' >> "$WORK/res/$name"
  awk '{printf "%.3f\n", $1 + $2}' "$WORK/time.txt" >> "$WORK/res/$name.cpu"
  if [ "${name#engine}" != "$name" ]; then cat "$WORK/cmd.out" >> "$WORK/engine.log"; fi
}
runs() { tr '\n' ' ' < "$WORK/res/$1"; }
med() { median < "$WORK/res/$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
goal() {  # text value limit
  local ok; ok="$(awk -v v="$2" -v l="$3" 'BEGIN {print (v <= l) ? "met" : "NOT met"}')"
  printf '  %-52s %s (goal <= %s): %s\n' "$1" "$2" "$3" "$ok"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
if want 1; then
echo "== 1. one connection, 1 GiB to disk, median of $RUNS"
BIG="$BASE/plain/big.bin"
for i in $(seq "$RUNS"); do
  fresh_out; timed dd dd if="$WORK/www/big.bin" of="$WORK/out/big.bin" bs=1M conv=fdatasync status=none
  fresh_out; timed curl_null curl -s -o /dev/null "$BIG"
  fresh_out; timed curl curl -s -o "$WORK/out/big.bin" "$BIG"; check_big "$WORK/out/big.bin"
  fresh_out; timed curl_sync bash -c 'curl -s -o "$1" "$2" && sync "$1"' _ "$WORK/out/big.bin" "$BIG"; check_big "$WORK/out/big.bin"
  fresh_out; timed wget2 wget2 -q -O "$WORK/out/big.bin" "$BIG"; check_big "$WORK/out/big.bin"
  fresh_out; timed aria1 aria2c -q -x1 -s1 --allow-overwrite=true --auto-file-renaming=false -d "$WORK/out" -o big.bin "$BIG"
  check_big "$WORK/out/big.bin"
  fresh_out; timed engine1 "$BENCH" "$BIG" "$WORK/out"; check_big "$WORK/out/big.bin"
done
for n in dd curl_null curl curl_sync wget2 aria1 engine1; do
  printf '%-28s %6s s  cpu %6s s  (runs: %s)\n' "$n" "$(med $n)" "$(med $n.cpu)" "$(runs $n)"
done
E1="$(med engine1)"
goal "engine / (curl -o, then sync)" "$(ratio "$E1" "$(med curl_sync)")" 0.60
goal "engine / curl -o" "$(ratio "$E1" "$(med curl)")" 1.00
goal "engine CPU / curl -o CPU" "$(ratio "$(med engine1.cpu)" "$(med curl.cpu)")" 1.00
echo "  (for reference: engine / wget2 $(ratio "$E1" "$(med wget2)"), engine / aria2c -x1 $(ratio "$E1" "$(med aria1)"))"

fi
if want 2; then
echo "== 2. five connections, limit_rate 20m per connection, 1 GiB, median of $RUNS"
LIM="$BASE/limited/big.bin"
# The engine's split of the file: min(5, max(2, size / 2 MiB)) ranges, every one
# but the last of size / count bytes.
BIG_SIZE="$(stat -c %s "$WORK/www/big.bin")"
CONN=$(( BIG_SIZE / 2097152 )); [ "$CONN" -gt 5 ] && CONN=5; [ "$CONN" -lt 2 ] && CONN=2
CHUNK=$(( BIG_SIZE / CONN ))
RANGES=()
for k in $(seq 0 $((CONN - 1))); do
  s=$((k * CHUNK)); e=$((s + CHUNK - 1)); [ "$k" -eq $((CONN - 1)) ] && e=$((BIG_SIZE - 1))
  RANGES+=("$s-$e")
done
# bash -c script: URL OUT RANGE...; one curl per range at once, into OUT.0, OUT.1, ...
CURL_RANGES='url="$1"; out="$2"; shift 2; k=0; pids=()
for r in "$@"; do curl -s -r "$r" -o "$out.$k" "$url" & pids+=($!); k=$((k + 1)); done
rc=0; for p in "${pids[@]}"; do wait "$p" || rc=1; done; exit $rc'
check_ranges() {  # OUT: OUT.0, OUT.1, ... joined are the file
  [ "$(for k in $(seq 0 $((CONN - 1))); do cat "$1.$k"; done | sha256sum | cut -d' ' -f1)" = "$SUM" ] ||
    { echo "MISMATCH in $1.*"; exit 1; }
}
for i in $(seq "$RUNS"); do
  fresh_out; timed engine5 "$BENCH" "$LIM" "$WORK/out"; check_big "$WORK/out/big.bin"
  sed -nE 's/.*merge_started_at=([0-9.]+).*/\1/p' "$WORK/cmd.out" >> "$WORK/res/engine5_ranges"
  sed -nE 's/.* seconds=([0-9.]+).*merge_started_at=([0-9.]+).*/\1 \2/p' "$WORK/cmd.out" |
    awk '{printf "%.3f\n", $1 - $2}' >> "$WORK/res/engine5_merge"
  fresh_out; timed axel5 axel -q -n 5 -o "$WORK/out/big.bin" "$LIM"; check_big "$WORK/out/big.bin"
  fresh_out; timed aria5 aria2c -q -x5 -s5 --allow-overwrite=true --auto-file-renaming=false -d "$WORK/out" -o big.bin "$LIM"
  check_big "$WORK/out/big.bin"
  fresh_out; timed curl5 bash -c "$CURL_RANGES" _ "$LIM" "$WORK/out/big.bin" "${RANGES[@]}"; check_ranges "$WORK/out/big.bin"
done
for n in engine5 axel5 aria5 curl5; do
  printf '%-28s %6s s  cpu %6s s  (runs: %s)\n' "$n" "$(med $n)" "$(med $n.cpu)" "$(runs $n)"
done
printf '%-28s %6s s  (runs: %s)\n' "engine5: ranges ended at" "$(med engine5_ranges)" "$(runs engine5_ranges)"
printf '%-28s %6s s  (runs: %s)\n' "engine5: merge to the end" "$(med engine5_merge)" "$(runs engine5_merge)"
goal "engine / axel -n 5" "$(ratio "$(med engine5)" "$(med axel5)")" 1.00
echo "  (for reference: engine / aria2c -x5 -s5 $(ratio "$(med engine5)" "$(med aria5)"),"\
" engine / five fixed-range curls $(ratio "$(med engine5)" "$(med curl5)"))"

fi
if want 3; then
echo "== 3. 100 files of 1 MiB added at once, median of $RUNS"
for i in $(seq "$RUNS"); do
  fresh_out; timed engine100 "$BENCH" --list "$WORK/list.txt" "$WORK/out"; check_files "$WORK/out"
  fresh_out; timed aria100 aria2c -q -j 16 --allow-overwrite=true --auto-file-renaming=false -d "$WORK/out" -i "$WORK/list.txt"
  check_files "$WORK/out"
done
for n in engine100 aria100; do
  printf '%-28s %6s s  cpu %6s s  (runs: %s)\n' "$n" "$(med $n)" "$(med $n.cpu)" "$(runs $n)"
done
goal "engine / aria2c -j 16" "$(ratio "$(med engine100)" "$(med aria100)")" 1.00
fi
echo "machine after: load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== engine runs"
cat "$WORK/engine.log" 2>/dev/null || true
