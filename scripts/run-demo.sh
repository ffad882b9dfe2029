#!/bin/sh
# Usage: run-demo.sh BUILD_DIR
# Runs the demo from its build directory, where its font and shaders lie. With a display it
# simply runs there. Without one it runs under a private Xvfb, saves a screenshot of the
# window once it has drawn as BUILD_DIR/demo.png, stops the demo and prints the PNG's path.
set -eu

scripts=$(cd "$(dirname "$0")" && pwd)
cd "$1"

if [ "${2:-}" != --headless ]; then
    [ -n "${DISPLAY:-}" ] && exec ./demo
    exec "$scripts/with-xvfb.sh" "$scripts/run-demo.sh" "$PWD" --headless
fi

./demo &
demo=$!
status=0
"$scripts/screenshot.sh" "test render" "$PWD/demo.png" 60 "$demo" || status=$?
kill "$demo" 2>/dev/null || true
wait "$demo" 2>/dev/null || true
[ "$status" -eq 0 ] || exit "$status"
echo "$PWD/demo.png"
