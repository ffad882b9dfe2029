#!/bin/sh
# Runs a command with DISPLAY set to an Xvfb server of its own, started before the command
# and stopped after it; exits with the command's status.
set -eu

fdfile=$(mktemp)
xvfb=
trap 'if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi; rm -f "$fdfile"' EXIT INT TERM

# Starts Xvfb on a free display and waits until it names it in $fdfile: 0, or 1 when the
# server ended first (servers starting at the same moment can pick the same display, and all
# but one of them then exit).
start_xvfb() {
    : >"$fdfile"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fdfile" 2>/dev/null &
    xvfb=$!
    tries=0
    while [ ! -s "$fdfile" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb" 2>/dev/null; then
            kill "$xvfb" 2>/dev/null || true
            wait "$xvfb" 2>/dev/null || true
            xvfb=
            return 1
        fi
        sleep 0.1
    done
}

attempt=0
until start_xvfb; do
    attempt=$((attempt + 1))
    if [ "$attempt" -ge 5 ]; then
        echo "with-xvfb: Xvfb did not start" >&2
        exit 1
    fi
    sleep 0.$attempt
done
DISPLAY=":$(head -n 1 "$fdfile")"
export DISPLAY

status=0
"$@" || status=$?
exit "$status"
