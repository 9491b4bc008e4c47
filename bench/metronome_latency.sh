#!/bin/sh
# Measures the metronome thread's click timing while another process keeps one
# core busy. usage: bench/metronome_latency.sh [BUILD_DIR] [SECONDS]
set -eu
build=${1:-build}
seconds=${2:-180}
bench="$build/bin/bench_metronome_latency"
if [ ! -x "$bench" ]; then
    echo "missing $bench; build it with: cmake --build $build --target bench_metronome_latency" >&2
    exit 2
fi

if command -v taskset >/dev/null 2>&1; then
    taskset -c 0 yes >/dev/null &
else
    yes >/dev/null &
fi
load=$!
trap 'kill "$load" 2>/dev/null || true' EXIT INT TERM
echo "load: yes (pid $load) on one core; $(nproc) cores; $(cut -d' ' -f1-3 /proc/loadavg) load average"
status=0
"$bench" --seconds "$seconds" || status=$?
echo
"$bench" --seconds "$seconds" --fifo || true
exit "$status"
