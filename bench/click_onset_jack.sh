#!/bin/sh
# Click onsets through a real, clock-paced audio device: a private JACK server
# on its dummy driver at each rate in RATES (48 kHz, the film norm, and
# 44.1 kHz by default), one core kept busy, the bench run first with clicks
# queued at their beat (as before) and then placed on the audio clock.
# The server runs its audio threads in real time, as on a studio machine
# (JACK_REALTIME=0 runs it without, where real-time scheduling is refused).
# usage: bench/click_onset_jack.sh [BUILD_DIR] [SECONDS]
set -eu
build=${1:-build}
seconds=${2:-180}
bench="$build/bin/bench_click_onset"
if [ ! -x "$bench" ]; then
    echo "missing $bench; build it with: cmake --build $build --target bench_click_onset" >&2
    exit 2
fi
command -v jackd >/dev/null 2>&1 || { echo "needs jackd (Debian package jackd2)" >&2; exit 2; }

rates=${RATES:-48000 44100}
if [ "${JACK_REALTIME:-1}" = 1 ]; then scheduling="-R -P 70"; else scheduling="--no-realtime"; fi
jack=""
yes >/dev/null &
load=$!
trap 'kill "$load" $jack 2>/dev/null || true' EXIT INT TERM
echo "load: yes (pid $load) on one core; $(nproc) cores; $(cut -d' ' -f1-3 /proc/loadavg) load average"
status=0
for rate in $rates; do
    server="tactline-bench-$$-$rate"
    export JACK_DEFAULT_SERVER="$server"
    # shellcheck disable=SC2086
    jackd -n "$server" $scheduling -d dummy -r "$rate" -p 256 >/dev/null 2>&1 &
    jack=$!
    jack_wait -w -t 5 >/dev/null
    echo
    echo "JACK dummy server $server (pid $jack), $rate Hz, 256-frame periods, $scheduling"
    "$bench" --seconds "$seconds" --asap 2>/dev/null || status=$?
    echo
    "$bench" --seconds "$seconds" 2>/dev/null || status=$?
    kill "$jack" 2>/dev/null || true
    wait "$jack" 2>/dev/null || true
    jack=""
done
exit "$status"
