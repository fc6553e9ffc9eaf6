#!/usr/bin/env bash
# Runs a Windows program under Wine, headless and quiet, in the Wine prefix given as the first
# argument. The prefix is created on first use, once, under a lock, so tests started in parallel
# share it. Without a program, only makes sure the prefix exists.
#   wine-run.sh <prefix-dir> [program.exe [arguments...]]
set -euo pipefail

prefix=$1
shift

# How long the wineserver session stays after the last program has ended.
session_linger_seconds=30

export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or HTML, and their installers would ask for a display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ ! -e "$prefix/.ready" ] || [ ! -e "$prefix/.headless" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -e "$prefix/.ready" ]; then
      # wineboot returns before the prefix's own processes have finished; wineserver -w waits for them.
      if ! { wineboot -i && wineserver -w; } >"$prefix.log" 2>&1 9>&-; then
        echo "wine-run.sh: creating the Wine prefix $prefix failed, see $prefix.log" >&2
        exit 1
      fi
      touch "$prefix/.ready"
    fi
    if [ ! -e "$prefix/.headless" ]; then
      # Without a display Wine cannot create top-level windows (hidden ones included) unless it uses
      # its null graphics driver. The driver is chosen when a session starts, so this session is
      # let end before any program runs.
      if ! { wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f && wineserver -w; } \
          </dev/null >>"$prefix.log" 2>&1 9>&-; then
        echo "wine-run.sh: setting the null graphics driver in $prefix failed, see $prefix.log" >&2
        exit 1
      fi
      touch "$prefix/.headless"
    fi
  ) 9>"$prefix.lock"
fi

# The prefix's own processes (services, explorer, ...) start with the first program of a
# wineserver session and inherit that program's standard streams: whoever reads them (CTest) would
# wait for those processes to end, and each program would pay for a fresh session. So the session
# starts here with null streams and outlives single programs for a while, to be shared by programs
# run back to back.
(
  flock 9
  # (Nothing started here may keep the lock's descriptor 9.)
  if wineserver -p"$session_linger_seconds" </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"

[ $# -eq 0 ] && exit 0

# Windows programs write CR LF to a text-mode standard output; the test lists that CTest reads
# must have plain line ends.
for arg in "$@"; do
  if [ "$arg" = --gtest_list_tests ]; then
    wine "$@" | tr -d '\r'
    exit "${PIPESTATUS[0]}"
  fi
done

# A test program (CTest runs each test with --gtest_filter) that Wine failed to start ends at once
# with a failure and without a single line, where a test program always writes some; that happens
# rarely, when a wineserver session ends just as the program starts. Such a run is made once more.
for arg in "$@"; do
  if [[ $arg == --gtest_filter=* ]]; then
    output=$(mktemp)
    trap 'rm -f "$output"' EXIT
    for attempt in 1 2; do
      status=0
      wine "$@" >"$output" 2>&1 </dev/null || status=$?
      if [ "$status" -eq 0 ] || [ -s "$output" ] || [ "$attempt" -eq 2 ]; then
        cat "$output"
        exit "$status"
      fi
      echo "wine-run.sh: $1 ended with $status before writing anything; starting it once more" >&2
    done
  fi
done
exec wine "$@"
