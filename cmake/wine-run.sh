#!/usr/bin/env bash
# Runs a Windows program under Wine, headless and quiet, in the Wine prefix given as the first
# argument. The prefix is created on first use, once, under a lock, so tests started in parallel
# share it. Without a program, only makes sure the prefix exists.
#   wine-run.sh <prefix-dir> [program.exe [arguments...]]
set -euo pipefail

prefix=$1
shift

export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or HTML, and their installers would ask for a display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ ! -e "$prefix/.ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -e "$prefix/.ready" ]; then
      # wineboot returns before the prefix's own processes have finished; wineserver -w waits for them.
      if ! { wineboot -i && wineserver -w; } >"$prefix.log" 2>&1; then
        echo "wine-run.sh: creating the Wine prefix $prefix failed, see $prefix.log" >&2
        exit 1
      fi
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
fi

[ $# -eq 0 ] && exit 0

# Windows programs write CR LF to a text-mode standard output; the test lists that CTest reads
# must have plain line ends.
for arg in "$@"; do
  if [ "$arg" = --gtest_list_tests ]; then
    wine "$@" | tr -d '\r'
    exit "${PIPESTATUS[0]}"
  fi
done
exec wine "$@"
