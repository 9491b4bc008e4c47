#!/bin/sh
# A long session with the real player: a private JACK server on its dummy
# driver at 48 kHz (the film norm), an X server of its own, a 1080p video as
# long as the run with a project that clicks on every beat of it, and a
# scripted command every 5 to 10 s. Prints clicks expected, heard, missed and
# doubled, the onset error, late ticks, the largest frame gap after a command
# and the memory at the start and the end.
# usage: bench/soak.sh BUILD_DIR SECONDS [SEED]
set -eu
build=${1:?usage: bench/soak.sh BUILD_DIR SECONDS [SEED]}
seconds=${2:?usage: bench/soak.sh BUILD_DIR SECONDS [SEED]}
seed=${3:-21}
bench="$build/bin/bench_soak"
if [ ! -x "$bench" ]; then
    echo "missing $bench; build it with: cmake --build $build --target bench_soak" >&2
    exit 2
fi
for tool in jackd xvfb-run ffmpeg python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "needs $tool" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tactline-soak.XXXXXX")
server="tactline-soak-$$"
export JACK_DEFAULT_SERVER="$server"
jack=""
trap 'if [ -n "$jack" ]; then kill "$jack" 2>/dev/null || true; fi; rm -rf "$work"' EXIT INT TERM

# The video: as long as the run and a minute more, 1080p at 30 fps, a quiet
# soundtrack (the film's sound plays, but adds no onsets to the click's port).
length=$((seconds + 60))
echo "making a ${length} s 1080p video..."
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$length" \
    -f lavfi -i "anullsrc=r=48000:cl=mono" -t "$length" -c:v libx264 -preset ultrafast \
    -g 60 -pix_fmt yuv420p -c:a aac -shortest "$work/soak.mp4"

# The project: one cue from 00:00:02:00 to past the end, 4/4 at 120 beats a
# minute, a click on every beat.
mkdir -p "$work/project"
python3 - "$work/project" "$length" <<'PY'
import json, struct, sys
project, length = sys.argv[1], int(sys.argv[2])
tpb = 480
bars = length // 2 + 2  # two seconds a bar at 120 bpm
def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)
track = b"".join([
    vlq(0) + b"\xff\x51\x03" + (500000).to_bytes(3, "big"),
    vlq(0) + b"\xff\x58\x04\x04\x02\x18\x08",
    vlq(0) + b"\x90\x3c\x40",
    vlq(bars * 4 * tpb) + b"\x80\x3c\x00",
    vlq(0) + b"\xff\x2f\x00",
])
with open(f"{project}/soak.mid", "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, tpb))
    f.write(b"MTrk" + struct.pack(">I", len(track)) + track)
cue = {"file_name": "soak.mid", "start_time_smpte": "00:00:02:00", "count_in_bars": 0,
       "extra_end_bars": 0, "enable_subdivisions": False, "click_patterns": {}}
with open(f"{project}/cues.json", "w") as f:
    json.dump({"frame_rate": 30.0, "cues": [cue]}, f, indent=4)
PY

if [ "${JACK_REALTIME:-1}" = 1 ]; then scheduling="-R -P 70"; else scheduling="--no-realtime"; fi
# shellcheck disable=SC2086
jackd -n "$server" $scheduling -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jack=$!
jack_wait -w -t 5 >/dev/null
echo "JACK dummy server $server (pid $jack), 48000 Hz, 256-frame periods, $scheduling"
echo "machine: $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
status=0
LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1920x1080x24" \
    ${SOAK_WRAPPER:-} "$bench" "$work/project" "$work/soak.mp4" --seconds "$seconds" --seed "$seed" || status=$?
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
exit "$status"
