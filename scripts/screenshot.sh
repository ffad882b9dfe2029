#!/bin/sh
# Usage: screenshot.sh TITLE OUT.png [TIMEOUT_SECONDS [PID]]
# Waits until the window titled TITLE exists on $DISPLAY and has drawn, then saves its
# contents as the PNG OUT.png. A window nothing has drawn into yet reads as black on Xvfb,
# so "has drawn" means: some pixel is not black (and the picture is taken again a moment later,
# so that a frame caught while it was still arriving is complete). With PID, only a window of that process
# counts (so parallel runs of one program are told apart), and the wait ends as soon as the
# process has ended. Exits 0 on success, 1 with a message on standard error otherwise.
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
# The ids of the windows titled TITLE (of process PID when given).
windows() {
    xwininfo -root -tree 2>/dev/null | awk -v t="\"$title\":" 'index($0, " " t " ") { print $1 }' | while read -r id; do
        if [ -z "$pid" ] || xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$"; then
            echo "$id"
        fi
    done
}

while :; do
    if [ -n "$pid" ] && ! alive "$pid"; then
        give_up "process $pid ended before its window \"$title\" had drawn"
    fi
    for id in $(windows); do
        import -window "$id" "png:$out" 2>/dev/null || continue
        brightest=$(convert "$out" -format '%[fx:maxima]' info: 2>/dev/null || echo 0)
        if [ "$brightest" != 0 ]; then
            # The first frame may still be reaching the server: take it again once it has.
            sleep 0.3
            import -window "$id" "png:$out" 2>/dev/null && exit 0
        fi
    done
    [ "$(date +%s)" -ge "$deadline" ] && give_up "no drawn window \"$title\" within ${timeout}s"
    sleep 0.1
done
