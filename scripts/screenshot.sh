#!/bin/sh
# Usage: screenshot.sh TITLE OUT.png [TIMEOUT_SECONDS [PID]]
# Waits until the window titled TITLE exists on $DISPLAY and has drawn, then saves its
# contents as the PNG OUT.png. A window nothing has drawn into yet reads as black on Xvfb,
# so "has drawn" means: some pixel is not black. With PID, gives up as soon as that process
# has ended. Exits 0 on success, 1 with a message on standard error otherwise.
set -eu

title=$1
out=$2
timeout=${3:-60}
pid=${4:-}

deadline=$(($(date +%s) + timeout))
give_up() {
    echo "screenshot: $1" >&2
    exit 1
}
# True while the process exists and has not ended (an unreaped child lingers as a zombie).
alive() {
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
    [ -n "$state" ] && [ "$state" != Z ]
}

while :; do
    if [ -n "$pid" ] && ! alive "$pid"; then
        give_up "process $pid ended before its window \"$title\" had drawn"
    fi
    id=$(xwininfo -name "$title" 2>/dev/null | sed -n 's/.*Window id: \(0x[0-9a-fA-F]*\).*/\1/p')
    if [ -n "$id" ] && import -window "$id" "png:$out" 2>/dev/null; then
        brightest=$(convert "$out" -format '%[fx:maxima]' info: 2>/dev/null || echo 0)
        [ "$brightest" != 0 ] && exit 0
    fi
    [ "$(date +%s)" -ge "$deadline" ] && give_up "no drawn window \"$title\" within ${timeout}s"
    sleep 0.1
done
