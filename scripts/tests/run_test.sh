#!/usr/bin/env bash
# scripts/run with the demo's launcher: it ends within a few seconds of the launcher, and Ctrl-C ends it at
# any point (while the launcher runs, and while it looks for a launcher that an update may have started)
# with nothing of the demo left running. Runs where the window tests run (a virtual display, a session bus).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
demo=$work/demo
run_pid=
failures=0

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# What of the demo runs: its launchers, installers and games, and the service serving its tree.
leftovers() { pgrep -f -- "$demo" || true; }
launcher_pid() { find /proc/[0-9]*/exe -maxdepth 0 -lname "$demo/home/*/tamberol" 2>/dev/null | cut -d/ -f3 | head -n 1; }

finish() {
  [ -n "$run_pid" ] && kill -KILL -- "-$run_pid" 2>/dev/null || true
  local p
  for p in $(leftovers); do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "FAIL $*"
  [ -f "$work/run.log" ] && sed 's/^/  | /' "$work/run.log" | tail -n 40
  failures=$((failures + 1))
}

# Starts the demo in a process group of its own, as a terminal would (with SIGINT not ignored, as it is for
# a background job of a script), and waits for its launcher.
start_demo() {
  TAMBEROL_DEMO_DIR=$demo setsid env --default-signal=INT bash "$repo/scripts/run" >"$work/run.log" 2>&1 </dev/null &
  run_pid=$!
  local end=$(($(now_ms) + 300000))
  while [ -z "$(launcher_pid)" ]; do
    if ! kill -0 "$run_pid" 2>/dev/null || [ "$(now_ms)" -gt "$end" ]; then
      fail "the demo's launcher did not start"
      return 1
    fi
    sleep 0.2
  done
  # Past its start-up, as a player who quits it would be.
  sleep 3
}

# Waits for the script to end and fails when that took more than LIMIT ms (it is given two minutes, so the
# failure says how long it took) or left anything of the demo running.
ended_within() {  # LIMIT-MS FROM-MS WHAT
  local end=$(($2 + 120000)) status=0 took
  while kill -0 "$run_pid" 2>/dev/null && [ "$(now_ms)" -le "$end" ]; do sleep 0.05; done
  took=$(($(now_ms) - $2))
  if kill -0 "$run_pid" 2>/dev/null; then
    kill -KILL -- "-$run_pid" 2>/dev/null || true
    status=killed
  fi
  wait "$run_pid" || status=${status/0/$?}
  run_pid=
  local left
  left=$(leftovers)
  for p in $left; do kill -KILL "$p" 2>/dev/null || true; done
  # A killed script leaves its service's pid file: the next start would take it for a running demo.
  rm -f "$demo/service.pid" "$demo/port"
  if [ "$took" -gt "$1" ]; then
    fail "$3: scripts/run ended $took ms later (exit $status), more than $1 ms"
  elif [ -n "$left" ]; then
    fail "$3: still running after scripts/run ended: $(ps -o pid=,args= -p "$(echo $left | tr ' ' ,)" 2>/dev/null)"
  else
    echo "ok $3: scripts/run ended $took ms later (exit $status)"
  fi
}

# The player quits the launcher: the script ends a few seconds later and stops the service.
if start_demo; then
  kill -TERM "$(launcher_pid)"
  ended_within 10000 "$(now_ms)" "the launcher ended"
fi

# Ctrl-C while the launcher runs.
if start_demo; then
  kill -INT -- "-$run_pid"
  ended_within 5000 "$(now_ms)" "Ctrl-C while the launcher runs"
fi

# Ctrl-C while the script looks for a launcher that an update would have started.
if start_demo; then
  kill -TERM "$(launcher_pid)"
  sleep 0.5
  kill -INT -- "-$run_pid"
  ended_within 5000 "$(now_ms)" "Ctrl-C after the launcher ended"
fi

[ "$failures" -eq 0 ]
