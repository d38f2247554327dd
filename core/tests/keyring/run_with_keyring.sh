#!/bin/sh
# Runs a test program against a real Secret Service: a private D-Bus session bus with an unlocked
# gnome-keyring, every file of both (home, configuration, data, cache, runtime folder) under a fresh
# temporary folder, which the program finds in KEYRING_RUN_TMP. Each step has a time limit
# (KEYRING_RUN_TIMEOUT seconds for the program, 120 by default), so a keyring that waits on a prompt fails
# the test instead of hanging it.
#   run_with_keyring.sh PROGRAM [ARGS...]
set -eu
limit="${KEYRING_RUN_TIMEOUT:-120}"

if [ "${1:-}" = "--inside-session" ]; then
  shift
  # The daemon forks into the background and prints its environment, which the test does not need.
  printf 'tamberol-test' | timeout 20 gnome-keyring-daemon --unlock --components=secrets >/dev/null
  owned=no
  for _ in $(seq 100); do
    if timeout 5 dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      owned=yes
      break
    fi
    sleep 0.1
  done
  if [ "$owned" != yes ]; then
    echo "run_with_keyring: org.freedesktop.secrets has no owner after 10 s" >&2
    exit 1
  fi
  exec timeout "$limit" "$@"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp" 2>/dev/null || true' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/run"
chmod 700 "$tmp/run"
# D-Bus must never autolaunch a bus, nor a keyring prompt reach a display of the machine's.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
  XDG_RUNTIME_DIR="$tmp/run" KEYRING_RUN_TMP="$tmp"
# Not exec: the trap must still remove the folder afterwards.
status=0
timeout "$(( limit + 60 ))" dbus-run-session -- sh "$0" --inside-session "$@" || status=$?
exit "$status"
