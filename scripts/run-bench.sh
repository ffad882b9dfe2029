#!/bin/sh
# Runs every benchmark program of a build directory, five repetitions each, and shows the
# mean, median, spread and coefficient of variation of each benchmark; quote the medians.
# The GL benchmarks need a display: `make bench` runs this under scripts/with-xvfb.sh.
#
#   scripts/run-bench.sh [build-dir] [benchmark options...]
#
# Further options go to every program, e.g. --benchmark_filter=generate/ascii95. JSON results
# are kept in <build-dir>/bench-results/<program>.json.
set -eu

build=${1:-build}
[ $# -gt 0 ] && shift
results="$build/bench-results"
mkdir -p "$results"

list="$build/bench/benchmarks.txt"  # written by bench/CMakeLists.txt
if [ ! -f "$list" ]; then
    echo "run-bench: $list is missing (configure with -DTEXTREN_BENCH=ON)" >&2
    exit 1
fi

status=0
for program in $(cat "$list"); do
    exe="$build/bench/$program"
    if [ ! -x "$exe" ]; then
        echo "run-bench: $exe is missing (configure with -DTEXTREN_BENCH=ON)" >&2
        status=1
        continue
    fi
    echo "=== $program"
    "$exe" --benchmark_repetitions=5 --benchmark_display_aggregates_only=true \
        --benchmark_out="$results/$program.json" --benchmark_out_format=json "$@" || status=1
done
exit "$status"
