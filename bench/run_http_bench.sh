#!/usr/bin/env bash
# Hand-run benchmark of the HTTP engine against nginx on 127.0.0.1, side by
# side with other download tools in the same run. Never run by CI.
#
# Needs (Debian): apt-get install nginx-light aria2 axel wget2 curl
# Build:          BUILD_DIR=build-bench bash scripts/build.sh -DSORVANE_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
# Run:            bash bench/run_http_bench.sh [build-bench]
#
# PARTS="1 4" runs only those parts; RUNS (5) rounds each. In every round the
# engine and its peers each run once, in an order rotated by one place from
# the round before (so no tool always follows the same one), and every ratio
# is taken within its round; the figures printed are medians over the rounds
# (of the per-round ratios for ratios). Wall seconds, CPU seconds (user +
# system, children included) and peak RSS come from each run of each tool.
# 1. One connection, 1 GiB to disk (nginx with byte ranges off): the engine
#    (which forces the file to disk before it names it) against `curl -o`,
#    `curl -o` then `sync` of the file, `curl -o /dev/null`, wget2,
#    `aria2c -x1` and `dd ... conv=fdatasync` of the file (the disk alone).
# 2. Five connections, limit_rate 20m per connection: the engine's 5 ranges,
#    merge included, against `axel -n 5`, `aria2c -x5 -s5` and five plain
#    `curl -r` of the engine's own five ranges at once, each into a file of
#    its own (what the fixed split can reach at best, with no merge).
# 3. 100 files of 1 MiB added at once (one adding thread each) against
#    `aria2c -j 16 -i LIST`.
# 4. 100, 300 and 1,000 files of 64 KiB added at once against
#    `aria2c -j 16 -i LIST`, with the growth exponent of each from one size
#    to the next (1.0: the cost per file stays the same).
# 5. Where a user waits on the engine (bench/http_engine_bench): a status
#    reader's longest call during 300 adds with 100 to 5,000 tasks held, and
#    the restore of 100 to 5,000 saved tasks.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build-bench}"
BENCH="$BUILD_DIR/bin/http_bench"
ENGINE_BENCH="$BUILD_DIR/bin/http_engine_bench"
[ -x "$BENCH" ] || { echo "build $BENCH first (see the header of this script)"; exit 1; }
command -v nginx >/dev/null || PATH="$PATH:/usr/sbin"
for tool in nginx curl aria2c axel wget2 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

RUNS="${RUNS:-5}"
PARTS="${PARTS:-1 2 3 4 5}"
want() { case " $PARTS " in *" $1 "*) return 0 ;; esac; return 1; }
PORT="${PORT:-18089}"
WORK="$(mktemp -d "${BENCH_DIR:-/tmp}/sorvane-http-bench.XXXXXX")"
NGINX_PID=""
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www/files" "$WORK/www/small" "$WORK/out" "$WORK/logs" "$WORK/res"
SMALL_SIZES=(100 300 1000)
if want 1 || want 2; then
  echo "making a 1 GiB file in $WORK ..."
  head -c 1073741824 /dev/urandom > "$WORK/www/big.bin"
  SUM="$(sha256sum "$WORK/www/big.bin" | cut -d' ' -f1)"
fi
# list_sum FOLDER NAME COUNT: the digest of NAME1.bin ... NAMECOUNT.bin of FOLDER, joined.
list_sum() { (cd "$1" && for i in $(seq "$3"); do cat "$2$i.bin"; done | sha256sum | cut -d' ' -f1); }
if want 3; then
  echo "making 100 files of 1 MiB ..."
  for i in $(seq 100); do head -c 1048576 /dev/urandom > "$WORK/www/files/f$i.bin"; done
  list_sum "$WORK/www/files" f 100 > "$WORK/files.sum"
fi
if want 4; then
  echo "making 1,000 files of 64 KiB ..."
  for i in $(seq 1000); do head -c 65536 /dev/urandom > "$WORK/www/small/s$i.bin"; done
  for n in "${SMALL_SIZES[@]}"; do list_sum "$WORK/www/small" s "$n" > "$WORK/small$n.sum"; done
fi

cat > "$WORK/nginx.conf" <<CONF
worker_processes 4;
worker_rlimit_nofile 16384;
daemon off;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log;
user root root;
events { worker_connections 4096; }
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
    location /small/   { alias $WORK/www/small/; }
  }
}
CONF
nginx -p "$WORK" -e "$WORK/logs/error.log" -c "$WORK/nginx.conf" &
NGINX_PID=$!
BASE="http://127.0.0.1:$PORT"
for _ in $(seq 50); do curl -s -o /dev/null "$BASE/nothing" && break; sleep 0.1; done
for i in $(seq 100); do echo "$BASE/files/f$i.bin"; done > "$WORK/list.txt"
for n in "${SMALL_SIZES[@]}"; do for i in $(seq "$n"); do echo "$BASE/small/s$i.bin"; done > "$WORK/small$n.txt"; done
# Warm the page cache with what nginx serves.
cat "$WORK/www/"*.bin "$WORK/www/files/"*.bin "$WORK/www/small/"*.bin > /dev/null 2>&1 || true

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
check_big() {
  [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$SUM" ] || { echo "MISMATCH in $1"; exit 1; }
}
check_list() {  # FOLDER NAME COUNT SUMFILE
  [ "$(list_sum "$1" "$2" "$3")" = "$(cat "$4")" ] || { echo "MISMATCH in $1"; exit 1; }
}
fresh_out() { rm -rf "$WORK/out"; mkdir -p "$WORK/out"; sync -f "$WORK/out" 2>/dev/null || true; }
# timed NAME CMD...: runs CMD; appends its wall seconds to res/NAME, its CPU
# seconds (user + system, children included) to res/NAME.cpu and its peak
# RSS in MiB to res/NAME.rss.
timed() {
  local name="$1"; shift
  local t0 t1
  t0="$(date +%s.%N)"
  /usr/bin/time -f "%U %S %M" -o "$WORK/time.txt" "$@" > "$WORK/cmd.out"
  t1="$(date +%s.%N)"
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}' >> "$WORK/res/$name"
  awk '{printf "%.3f\n", $1 + $2}' "$WORK/time.txt" >> "$WORK/res/$name.cpu"
  awk '{printf "%.1f\n", $3 / 1024}' "$WORK/time.txt" >> "$WORK/res/$name.rss"
  if [ "${name#engine}" != "$name" ]; then cat "$WORK/cmd.out" >> "$WORK/engine.log"; fi
}
last() { tail -n 1 "$WORK/res/$1"; }
runs() { tr '\n' ' ' < "$WORK/res/$1"; }
med() { median < "$WORK/res/$1"; }
# round_ratio NAME A B: appends A / B of this round (the last run of each) to res/NAME.
round_ratio() { awk -v a="$(last "$2")" -v b="$(last "$3")" 'BEGIN {printf "%.3f\n", a / b}' >> "$WORK/res/$1"; }
# exponent NAME A B NA NB: appends ln(A/B) / ln(NA/NB) of this round to res/NAME.
exponent() {
  awk -v a="$(last "$2")" -v b="$(last "$3")" -v na="$4" -v nb="$5" \
    'BEGIN {printf "%.3f\n", log(a / b) / log(na / nb)}' >> "$WORK/res/$1"
}
# rotated ROUND TOOL...: the tools, rotated left by ROUND - 1 places.
rotated() {
  local round="$1"; shift
  local tools=("$@") n=$# k
  for ((k = 0; k < n; k++)); do echo "${tools[$(((k + round - 1) % n))]}"; done
}
# in_round ROUND TOOL...: runs run_TOOL for each tool, in rotated order; a
# tool written TOOL:ARG runs run_TOOL ARG.
in_round() {
  local round="$1"; shift
  local order t
  order="$(rotated "$round" "$@" | tr '\n' ' ')"
  echo "  round $round: $order"
  for t in $order; do
    case "$t" in
      *:*) "run_${t%%:*}" "${t#*:}" ;;
      *) "run_$t" ;;
    esac
  done
}
show() {  # NAME...: median wall, CPU and RSS with the runs
  for n in "$@"; do
    printf '  %-26s %7s s  cpu %7s s  rss %7s MiB  (runs: %s)\n' "$n" "$(med "$n")" "$(med "$n.cpu")" "$(med "$n.rss")" \
      "$(runs "$n")"
  done
}
goal() {  # text value limit
  local ok; ok="$(awk -v v="$2" -v l="$3" 'BEGIN {print (v <= l) ? "met" : "NOT met"}')"
  printf '  %-58s %6s (goal <= %s): %s\n' "$1" "$2" "$3" "$ok"
}
show_ratio() {  # text NAME: the median of the per-round ratios, with them
  printf '  %-58s %6s  (rounds: %s)\n' "$1" "$(med "$2")" "$(runs "$2")"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
if want 1; then
echo "== 1. one connection, 1 GiB to disk, $RUNS rounds"
BIG="$BASE/plain/big.bin"
run_dd() { fresh_out; timed dd dd if="$WORK/www/big.bin" of="$WORK/out/big.bin" bs=1M conv=fdatasync status=none; }
run_curl_null() { fresh_out; timed curl_null curl -s -o /dev/null "$BIG"; }
run_curl() { fresh_out; timed curl curl -s -o "$WORK/out/big.bin" "$BIG"; check_big "$WORK/out/big.bin"; }
run_curl_sync() {
  fresh_out; timed curl_sync bash -c 'curl -s -o "$1" "$2" && sync "$1"' _ "$WORK/out/big.bin" "$BIG"
  check_big "$WORK/out/big.bin"
}
run_wget2() { fresh_out; timed wget2 wget2 -q -O "$WORK/out/big.bin" "$BIG"; check_big "$WORK/out/big.bin"; }
run_aria1() {
  fresh_out; timed aria1 aria2c -q -x1 -s1 --allow-overwrite=true --auto-file-renaming=false -d "$WORK/out" -o big.bin "$BIG"
  check_big "$WORK/out/big.bin"
}
run_engine1() { fresh_out; timed engine1 "$BENCH" "$BIG" "$WORK/out"; check_big "$WORK/out/big.bin"; }
for i in $(seq "$RUNS"); do
  in_round "$i" engine1 dd curl_null curl curl_sync wget2 aria1
  round_ratio r1_curl_sync engine1 curl_sync
  round_ratio r1_curl engine1 curl
  round_ratio r1_cpu engine1.cpu curl.cpu
  round_ratio r1_wget2 engine1 wget2
  round_ratio r1_aria1 engine1 aria1
  round_ratio r1_dd engine1 dd
done
show dd curl_null curl curl_sync wget2 aria1 engine1
goal "engine / (curl -o, then sync), per round" "$(med r1_curl_sync)" 0.60
goal "engine / curl -o, per round" "$(med r1_curl)" 1.00
goal "engine CPU / curl -o CPU, per round" "$(med r1_cpu)" 1.00
show_ratio "engine / (curl -o, then sync)" r1_curl_sync
show_ratio "engine / curl -o" r1_curl
show_ratio "engine / wget2" r1_wget2
show_ratio "engine / aria2c -x1" r1_aria1
show_ratio "engine / dd conv=fdatasync" r1_dd
fi

if want 2; then
echo "== 2. five connections, limit_rate 20m per connection, 1 GiB, $RUNS rounds"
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
run_engine5() {
  fresh_out; timed engine5 "$BENCH" "$LIM" "$WORK/out"; check_big "$WORK/out/big.bin"
  sed -nE 's/.*merge_started_at=([0-9.]+).*/\1/p' "$WORK/cmd.out" >> "$WORK/res/engine5_ranges"
  sed -nE 's/.* seconds=([0-9.]+).*merge_started_at=([0-9.]+).*/\1 \2/p' "$WORK/cmd.out" |
    awk '{printf "%.3f\n", $1 - $2}' >> "$WORK/res/engine5_merge"
}
run_axel5() { fresh_out; timed axel5 axel -q -n 5 -o "$WORK/out/big.bin" "$LIM"; check_big "$WORK/out/big.bin"; }
run_aria5() {
  fresh_out; timed aria5 aria2c -q -x5 -s5 --allow-overwrite=true --auto-file-renaming=false -d "$WORK/out" -o big.bin "$LIM"
  check_big "$WORK/out/big.bin"
}
run_curl5() { fresh_out; timed curl5 bash -c "$CURL_RANGES" _ "$LIM" "$WORK/out/big.bin" "${RANGES[@]}"; check_ranges "$WORK/out/big.bin"; }
for i in $(seq "$RUNS"); do
  in_round "$i" engine5 axel5 aria5 curl5
  round_ratio r2_axel engine5 axel5
  round_ratio r2_aria engine5 aria5
  round_ratio r2_curl engine5 curl5
done
show engine5 axel5 aria5 curl5
printf '  %-26s %7s s  (runs: %s)\n' "engine5: ranges ended at" "$(med engine5_ranges)" "$(runs engine5_ranges)"
printf '  %-26s %7s s  (runs: %s)\n' "engine5: merge to the end" "$(med engine5_merge)" "$(runs engine5_merge)"
goal "engine / axel -n 5, per round" "$(med r2_axel)" 1.00
show_ratio "engine / axel -n 5" r2_axel
show_ratio "engine / aria2c -x5 -s5" r2_aria
show_ratio "engine / five fixed-range curls" r2_curl
fi

if want 3; then
echo "== 3. 100 files of 1 MiB added at once, $RUNS rounds"
run_engine100() { fresh_out; timed engine100 "$BENCH" --list "$WORK/list.txt" "$WORK/out"; check_list "$WORK/out" f 100 "$WORK/files.sum"; }
run_aria100() {
  fresh_out; timed aria100 aria2c -q -j 16 --allow-overwrite=true --auto-file-renaming=false -d "$WORK/out" -i "$WORK/list.txt"
  check_list "$WORK/out" f 100 "$WORK/files.sum"
}
for i in $(seq "$RUNS"); do
  in_round "$i" engine100 aria100
  round_ratio r3 engine100 aria100
  round_ratio r3_cpu engine100.cpu aria100.cpu
done
show engine100 aria100
goal "engine / aria2c -j 16, per round" "$(med r3)" 1.00
show_ratio "engine CPU / aria2c CPU" r3_cpu
fi

if want 4; then
echo "== 4. 100, 300 and 1,000 files of 64 KiB added at once, $RUNS rounds"
run_small_engine() {  # COUNT
  fresh_out; timed "small_engine$1" "$BENCH" --list "$WORK/small$1.txt" "$WORK/out"
  check_list "$WORK/out" s "$1" "$WORK/small$1.sum"
}
run_small_aria() {  # COUNT
  fresh_out
  timed "small_aria$1" aria2c -q -j 16 --allow-overwrite=true --auto-file-renaming=false -d "$WORK/out" -i "$WORK/small$1.txt"
  check_list "$WORK/out" s "$1" "$WORK/small$1.sum"
}
for i in $(seq "$RUNS"); do
  in_round "$i" small_engine:100 small_aria:100 small_engine:300 small_aria:300 small_engine:1000 small_aria:1000
  for n in "${SMALL_SIZES[@]}"; do
    round_ratio "r4_$n" "small_engine$n" "small_aria$n"
    round_ratio "r4_cpu_$n" "small_engine$n.cpu" "small_aria$n.cpu"
  done
  for who in engine aria; do
    exponent "x4_${who}_300" "small_${who}300" "small_${who}100" 300 100
    exponent "x4_${who}_1000" "small_${who}1000" "small_${who}300" 1000 300
    exponent "x4_${who}_cpu_300" "small_${who}300.cpu" "small_${who}100.cpu" 300 100
    exponent "x4_${who}_cpu_1000" "small_${who}1000.cpu" "small_${who}300.cpu" 1000 300
  done
done
for n in "${SMALL_SIZES[@]}"; do show "small_engine$n" "small_aria$n"; done
goal "1,000 x 64 KiB: engine / aria2c -j 16, per round" "$(med r4_1000)" 1.00
goal "1,000 x 64 KiB: engine CPU / aria2c CPU, per round" "$(med r4_cpu_1000)" 2.00
goal "1,000 x 64 KiB: engine peak RSS, MiB" "$(med small_engine1000.rss)" 128
goal "engine growth exponent, wall, 300 -> 1,000" "$(med x4_engine_1000)" 1.10
for n in "${SMALL_SIZES[@]}"; do
  show_ratio "$n x 64 KiB: engine / aria2c" "r4_$n"
  show_ratio "$n x 64 KiB: engine CPU / aria2c CPU" "r4_cpu_$n"
done
show_ratio "engine growth exponent, wall, 100 -> 300" x4_engine_300
show_ratio "engine growth exponent, wall, 300 -> 1,000" x4_engine_1000
show_ratio "engine growth exponent, CPU, 100 -> 300" x4_engine_cpu_300
show_ratio "engine growth exponent, CPU, 300 -> 1,000" x4_engine_cpu_1000
show_ratio "aria2c growth exponent, wall, 100 -> 300" x4_aria_300
show_ratio "aria2c growth exponent, wall, 300 -> 1,000" x4_aria_1000
show_ratio "aria2c growth exponent, CPU, 100 -> 300" x4_aria_cpu_300
show_ratio "aria2c growth exponent, CPU, 300 -> 1,000" x4_aria_cpu_1000
fi

if want 5; then
echo "== 5. where the user waits: status calls during adds, and restores"
if [ -x "$ENGINE_BENCH" ]; then
  "$ENGINE_BENCH" adds
  "$ENGINE_BENCH" restore 2>&1
else
  echo "  (build $ENGINE_BENCH for this part)"
fi
fi
echo "machine after: load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== engine runs"
cat "$WORK/engine.log" 2>/dev/null || true
