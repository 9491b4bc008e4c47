#!/usr/bin/env bash
# Times our export at "Medium" against a plain ffmpeg transcode of the same
# source at the same encoder settings, in one run, and compares the luma PSNR
# of both outputs against the source in a corner no overlay of the demo
# project covers. usage: bench/export_ratio.sh [BUILD_DIR] [SECONDS] [ROUNDS] [SOURCE]
# SOURCE is "grain" (a test pattern with moving grain, camera-like work for the
# encoder; the default) or "clean" (the pattern alone, where the export's own
# fixed costs weigh most).
# Each round times both once, alternating; the best time of each is kept, so
# a burst of load from elsewhere does not decide the figure. CPU time (user +
# system) is printed beside the wall-clock time: on a shared machine it is the
# steadier of the two. With SAME_CONTENT=1 it also times the plain transcode
# of the export's own picture, to show what the overlays cost the encoder;
# with PROFILE_SPLIT=1 (needs perf) it profiles both once more and splits
# their CPU into the encoder's and everything else's.
set -euo pipefail
build=${1:-build}
seconds=${2:-60}
rounds=${3:-1}
source_kind=${4:-grain}
case "$source_kind" in
grain) grain=(-vf "noise=alls=6:allf=t") ;;
clean) grain=() ;;
*)
    echo "SOURCE must be grain or clean" >&2
    exit 2
    ;;
esac
cli="$build/bin/tactline-cli"
if [ ! -x "$cli" ]; then
    echo "missing $cli; build it with: cmake --build $build --target tactline-cli" >&2
    exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
# Bottom-left corner of a 1920x1080 picture: below the streamers, left of the titles.
region="crop=400:150:0:930"

# Runs a command (its messages to $work/NAME.log); prints "wall cpu" seconds.
timed() {
    local TIMEFORMAT='%R %U %S' name=$1 t
    shift
    t=$({ time "$@" >/dev/null 2>"$work/$name.log"; } 2>&1)
    awk -v t="$t" 'BEGIN { split(t, f, " "); printf "%.3f %.3f\n", f[1], f[2] + f[3] }'
}
luma_psnr() {
    ffmpeg -nostdin -v info -i "$1" -i "$2" \
        -lavfi "[0:v]$region[a];[1:v]$region[b];[a][b]psnr" -f null - 2>&1 |
        sed -n 's/.*PSNR y:\([0-9.inf]*\).*/\1/p' | tail -n 1
}
# The plain reference: the export's encoder settings at Medium, nothing else.
# Both runs go through `prefix` (empty, or the profiler below).
prefix=()
plain_transcode() {
    "${prefix[@]}" ffmpeg -nostdin -v error -y -i "$1" -c:v libx264 -preset medium -b:v 5000k \
        -threads 4 -c:a aac "$2"
}
# Our export of the source at Medium into OUT.
ours_export() {
    "${prefix[@]}" "$cli" export "$work/project" "$work/source.mp4" "$1" --quality medium
}
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

echo "preparing a ${seconds} s 1920x1080 24 fps $source_kind source with sound and the demo project..."
"$cli" demo "$work" --no-video >/dev/null 2>&1
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=24:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:duration=$seconds" "${grain[@]}" \
    -c:v libx264 -preset veryfast -b:v 12000k -pix_fmt yuv420p -c:a aac -shortest \
    "$work/source.mp4"

ours="" ours_cpu="" plain="" plain_cpu=""
for ((round = 1; round <= rounds; round++)); do
    read -r wall cpu < <(timed ours ours_export "$work/ours.mp4")
    ours=$(best "$ours" "$wall")
    ours_cpu=$(best "$ours_cpu" "$cpu")
    read -r wall cpu < <(timed plain plain_transcode "$work/source.mp4" "$work/plain.mp4")
    plain=$(best "$plain" "$wall")
    plain_cpu=$(best "$plain_cpu" "$cpu")
    echo "round $round: ours ${ours} s (cpu ${ours_cpu} s), plain ${plain} s (cpu ${plain_cpu} s)"
done

for name in ours plain; do
    if [ ! -s "$work/$name.mp4" ]; then
        echo "the $name run wrote no video:" >&2
        cat "$work/$name.log" >&2
        exit 1
    fi
done
ours_psnr=$(luma_psnr "$work/ours.mp4" "$work/source.mp4")
plain_psnr=$(luma_psnr "$work/plain.mp4" "$work/source.mp4")
echo "cores: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
printf 'export (Medium):   %8.2f s wall, %8.2f s cpu\n' "$ours" "$ours_cpu"
printf 'plain transcode:   %8.2f s wall, %8.2f s cpu\n' "$plain" "$plain_cpu"
echo "ratio:             $(ratio "$ours" "$plain") wall, $(ratio "$ours_cpu" "$plain_cpu") cpu" \
    "(target <= 1.10)"
# What the overlays cost the encoder by themselves: the same plain transcode
# of the export's own picture (overlays burnt in) against that of the source.
if [ "${SAME_CONTENT:-0}" = 1 ]; then
    read -r wall cpu < <(timed overlaid plain_transcode "$work/ours.mp4" "$work/overlaid.mp4")
    printf 'plain transcode of the export: %8.2f s wall, %8.2f s cpu (%s cpu against the source'"'"'s)\n' \
        "$wall" "$cpu" "$(ratio "$cpu" "$plain_cpu")"
fi
# Where the difference goes: each run once more under a sampling profiler,
# the encoder library's CPU apart from everything else. Both use the same
# encoder settings, so the encoder's extra time is what the burnt-in overlays
# cost it, and the rest is the export's own work. (The transcode of the
# export above under-states the overlays: it starts from a picture already
# encoded once, which is easier to encode than the source.)
if [ "${PROFILE_SPLIT:-0}" = 1 ]; then
    if ! command -v perf >/dev/null; then
        echo "PROFILE_SPLIT=1 needs perf (apt-get install linux-perf)" >&2
        exit 2
    fi
    # Prints "total encoder" CPU seconds from a recording.
    split() {
        perf report -i "$1" --no-children --sort dso 2>/dev/null | awk '
            /Event count/ { total = $NF / 1e9 }
            /libx264/ { share = $1 + 0 }
            END { printf "%.2f %.2f\n", total, total * share / 100 }'
    }
    prefix=(perf record -q -F 499 -o "$work/ours.perf" --)
    ours_export "$work/ours-profiled.mp4" >/dev/null 2>&1
    prefix=(perf record -q -F 499 -o "$work/plain.perf" --)
    plain_transcode "$work/source.mp4" "$work/plain-profiled.mp4" >/dev/null 2>&1
    prefix=()
    read -r ours_total ours_x264 < <(split "$work/ours.perf")
    read -r plain_total plain_x264 < <(split "$work/plain.perf")
    echo "profiled once more (cpu s):   ours     plain    difference / plain total"
    awk -v ot="$ours_total" -v pt="$plain_total" -v ox="$ours_x264" -v px="$plain_x264" 'BEGIN {
        printf "  encoder (libx264):     %8.2f %8.2f    %+.1f %%\n", ox, px, 100 * (ox - px) / pt
        printf "  everything else:       %8.2f %8.2f    %+.1f %%\n", ot - ox, pt - px,
            100 * ((ot - ox) - (pt - px)) / pt
        printf "  total:                 %8.2f %8.2f    ratio %.3f\n", ot, pt, ot / pt }'
fi
echo "luma PSNR against the source, $region:"
echo "  export:          $ours_psnr dB"
echo "  plain transcode: $plain_psnr dB  (target: export within 0.5 dB)"
