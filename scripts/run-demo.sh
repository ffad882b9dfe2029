#!/bin/sh
# Usage: run-demo.sh BUILD_DIR [PROGRAM TITLE]
# Runs a program of the build (the demo unless another is named, TITLE being its window's
# title) from its build directory, where the demo's font and shaders lie. With a display it
# simply runs there. Without one it runs under a private Xvfb, saves a screenshot of the window
# once it has drawn as BUILD_DIR/PROGRAM.png, stops the program and prints the PNG's path.
set -eu

scripts=$(cd "$(dirname "$0")" && pwd)
cd "$1"
program=${2:-demo}
title=${3:-test render}

if [ "${TEXTREN_HEADLESS:-}" != 1 ]; then
    [ -n "${DISPLAY:-}" ] && exec "./$program"
    TEXTREN_HEADLESS=1 exec "$scripts/with-xvfb.sh" "$scripts/run-demo.sh" "$PWD" "$program" "$title"
fi

# The showcase makes a page of new glyphs (a CJK paragraph among them) before it first shows:
# on a small or loaded machine that takes well over a minute.
"./$program" &
pid=$!
status=0
"$scripts/screenshot.sh" "$title" "$PWD/$program.png" 180 "$pid" || status=$?
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
[ "$status" -eq 0 ] || exit "$status"
echo "$PWD/$program.png"
