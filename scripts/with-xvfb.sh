#!/bin/sh
# Runs a command with DISPLAY set to an Xvfb server of its own, started before the command
# and stopped after it; exits with the command's status.
set -eu

fdfile=$(mktemp)
xvfb=
trap 'if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi; rm -f "$fdfile"' EXIT INT TERM

# Starts Xvfb on display $1 and waits until it names it in $fdfile: 0, or 1 when the server
# ended first. The number is chosen here, not by Xvfb: servers left to pick their own number and
# starting at the same moment (tests start private ones) can pick the same one, while a server
# given a number in use refuses to start. -noreset: a server that resets when its last client
# leaves refuses connections meanwhile, and clients of the tests come and go.
start_xvfb() {
    : >"$fdfile"
    Xvfb ":$1" -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$fdfile" 2>/dev/null &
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

# A display number from 100 to 32099, different for each attempt.
display_number() {
    echo $((100 + ($$ * 31 + $1 * 7919 + $(od -An -N2 -tu2 /dev/urandom)) % 32000))
}

attempt=0
until start_xvfb "$(display_number "$attempt")"; do
    attempt=$((attempt + 1))
    if [ "$attempt" -ge 20 ]; then
        echo "with-xvfb: Xvfb did not start" >&2
        exit 1
    fi
done
DISPLAY=":$(head -n 1 "$fdfile")"
export DISPLAY

status=0
"$@" || status=$?
exit "$status"
