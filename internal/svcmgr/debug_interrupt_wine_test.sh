#!/usr/bin/env bash
# Runs the test service program in debug mode under Wine, interrupts it as Ctrl+C does (Wine turns
# SIGINT into the console's CTRL_C_EVENT) and checks that it stopped the service and ended with
# exit code 0.
#   debug_interrupt_wine_test.sh <wine-run.sh> <wine prefix> <svcmgr_test_service.exe>
set -euo pipefail
run=$1 prefix=$2 program=$3
log="$(dirname "$program")/svcmgr_test_service.log"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
rm -f "$log"

has_line() { [ -f "$log" ] && grep -qF "\"msg\":\"$1\"" "$log"; }

"$run" "$prefix" "$program" debug >"$out" 2>&1 &
pid=$!
for _ in $(seq 600); do
  has_line "received service start request" && break
  sleep 0.1
done
if ! has_line "received service start request"; then
  echo "the service did not start; log:"; cat "$log" "$out" 2>/dev/null; kill "$pid"; exit 1
fi

kill -INT "$pid"
status=0
wait "$pid" || status=$?
cat "$out"
if [ "$status" -ne 0 ]; then echo "exit code $status, want 0"; cat "$log"; exit 1; fi
for line in "cmd is debug" "received service stop request" "DEDAru service stopped"; do
  has_line "$line" || { echo "missing log line: $line"; cat "$log"; exit 1; }
done
if grep -qF "event-logger" "$log"; then echo "the event log was touched in debug mode"; cat "$log"; exit 1; fi
echo "stopped on Ctrl+C"
