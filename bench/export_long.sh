#!/usr/bin/env bash
# A long film through the export: a 640x360 source of MINUTES minutes (120 by
# default, a feature's length) exported at "Draft" with the demo project's
# overlays and clicks, against a plain ffmpeg transcode of the same file at
# the same encoder settings, in the same run. Prints the wall and CPU time and
# the peak resident memory of each (the export must stay under 400 MB however
# long the film). usage: bench/export_long.sh [BUILD_DIR] [MINUTES]
set -euo pipefail
build=${1:-build}
minutes=${2:-120}
cli="$build/bin/tactline-cli"
if [ ! -x "$cli" ]; then
    echo "missing $cli; build it with: cmake --build $build --target tactline-cli" >&2
    exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
seconds=$((minutes * 60))

# Runs a command; prints "wall cpu peak_rss_mb".
measured() {
    local name=$1
    shift
    /usr/bin/time -f '%e %U %S %M' -o "$work/$name.time" "$@" >/dev/null 2>"$work/$name.log" || {
        echo "$name failed:" >&2
        tail -n 20 "$work/$name.log" >&2
        exit 1
    }
    awk '{ printf "%.1f %.1f %.0f\n", $1, $2 + $3, $4 / 1024 }' "$work/$name.time"
}

echo "preparing a ${minutes} min 640x360 24 fps source with sound and the demo project..."
"$cli" demo "$work" --no-video >/dev/null 2>&1
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=640x360:rate=24:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -c:v libx264 -preset ultrafast -g 240 -pix_fmt yuv420p -c:a aac -shortest "$work/source.mp4"

read -r ours ours_cpu ours_rss < <(measured ours "$cli" export "$work/project" \
    "$work/source.mp4" "$work/ours.mp4" --quality draft)
read -r plain plain_cpu plain_rss < <(measured plain ffmpeg -nostdin -v error -y \
    -i "$work/source.mp4" -c:v libx264 -preset ultrafast -b:v 2000k -threads 4 -c:a aac \
    "$work/plain.mp4")
length() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }

echo "cores: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'export (Draft):   %8.1f s wall, %8.1f s cpu, peak RSS %5d MB (target <= 400), length %s s\n' \
    "$ours" "$ours_cpu" "$ours_rss" "$(length "$work/ours.mp4")"
printf 'plain transcode:  %8.1f s wall, %8.1f s cpu, peak RSS %5d MB, length %s s\n' \
    "$plain" "$plain_cpu" "$plain_rss" "$(length "$work/plain.mp4")"
awk -v a="$ours" -v b="$plain" 'BEGIN { printf "ratio:            %.3f wall\n", a / b }'
