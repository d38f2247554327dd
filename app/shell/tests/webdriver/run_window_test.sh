#!/bin/sh
# Runs one window test under its own virtual display, D-Bus session bus and unlocked keyring, with every
# file of the desktop (home, configuration, data, cache, runtime folder) under a fresh temporary folder.
#   run_window_test.sh COMMAND [ARGS...]
set -eu

if [ "${1:-}" = "--inside-session" ]; then
  shift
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
    echo "run_window_test: org.freedesktop.secrets has no owner after 10 s" >&2
    exit 1
  fi
  exec timeout "${WINDOW_RUN_TIMEOUT:-270}" xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp" 2>/dev/null || true' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/run"
chmod 700 "$tmp/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# No sound server runs here: the page's interface sounds would have WebKit's audio output wait on one, and
# that holds up the driver's scripts for seconds, at times minutes. Audio then goes to a sink that discards it.
export GST_PLUGIN_FEATURE_RANK=pulsesink:NONE
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
  XDG_RUNTIME_DIR="$tmp/run" WINDOW_TEST_TMP="$tmp"
status=0
timeout "$(( ${WINDOW_RUN_TIMEOUT:-270} + 40 ))" dbus-run-session -- sh "$0" --inside-session "$@" || status=$?
exit "$status"
