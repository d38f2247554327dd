#!/bin/sh
# Runs one window test under its own virtual display, inside the keyring runner's private D-Bus session,
# unlocked keyring and temporary desktop folders (WINDOW_RUN_TIMEOUT seconds, 270 by default).
#   run_window_test.sh COMMAND [ARGS...]
set -eu
here=$(dirname "$0")
# No sound server runs here: the page's interface sounds would have WebKit's audio output wait on one, and
# that holds up the driver's scripts for seconds, at times minutes. Audio then goes to a sink that discards it.
export GST_PLUGIN_FEATURE_RANK=pulsesink:NONE
export KEYRING_RUN_TIMEOUT="${WINDOW_RUN_TIMEOUT:-270}"
exec sh "$here/../../../../core/tests/keyring/run_with_keyring.sh" \
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
