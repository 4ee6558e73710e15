#!/bin/sh
# Runs a Windows program under wine64 without a display: wine-run.sh PREFIX
# PROGRAM [ARGS...]. PREFIX is this build's own Wine prefix, made on first
# use (wineboot -i, under a lock so parallel callers wait for one set-up);
# "wine-run.sh PREFIX --prepare" only makes it. One wineserver serves the
# whole run and stays 120 s after the last program ends (the test command
# ends it at once with "wineserver -k"). No dialog can
# appear: no display, no Mono or Gecko installer, no crash debugger. The
# program's output and error output come together, once it has ended.
set -eu
prefix=$1
shift
WINEPREFIX=$prefix
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winedbg.exe=d"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
[ -x "$server" ] || server=/usr/lib/wine/wineserver64

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.prepared" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 </dev/null 9>&-
    "$server" -w 9>&-
    touch "$prefix/.prepared"
  fi
  # A new server (status 0; 2: one already runs) starts Wine's own service
  # processes, which live as long as it does: they start here, without the
  # caller's output, or they would hold the caller's pipes open. Nothing
  # started here keeps the lock (9>&-).
  if "$server" -p120 >/dev/null 2>&1 </dev/null 9>&-; then
    "$wine" wineboot >/dev/null 2>&1 </dev/null 9>&-
  fi
) 9>"$prefix.lock"
[ "${1:-}" = --prepare ] && exit 0
# Every program run here is a test program, which writes a line as soon as
# it starts. Once in a long while Wine fails to start one: it ends at once,
# having written nothing. Such a start, and only such, is tried once more;
# any other end stands as it is, with its output.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$out"' EXIT
attempt=1
while :; do
  status=0
  "$wine" "$@" >"$out" 2>&1 || status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -eq 2 ]; then
    cat "$out"
    exit "$status"
  fi
  echo "wine-run.sh: the program ended with $status before writing anything; starting it once more" >&2
  attempt=2
done
