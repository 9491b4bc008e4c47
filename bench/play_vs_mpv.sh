#!/bin/sh
# Our player against mpv on the same 1920x1080 24 fps video, in the same
# Xvfb with Mesa's software GL: prints late/dropped-frame percentages of both.
# usage: bench/play_vs_mpv.sh [BUILD_DIR] [SECONDS]
# Run it as is (it starts its own Xvfb through xvfb-run).
set -eu
build=$(cd "${1:-build}" && pwd)
seconds=${2:-30}
cli="$build/bin/tactline-cli"
[ -x "$cli" ] || { echo "missing $cli; build first" >&2; exit 2; }
command -v mpv >/dev/null 2>&1 || { echo "needs mpv (apt-get install mpv)" >&2; exit 2; }
if [ -z "${BENCH_INSIDE_XVFB:-}" ]; then
    BENCH_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$build" "$seconds"
fi
export LIBGL_ALWAYS_SOFTWARE=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
video="$work/hd.mp4"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=24:duration=$((seconds + 5))" \
    -f lavfi -i "sine=frequency=440:duration=$((seconds + 5))" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$video"
"$cli" demo "$work" --no-video >/dev/null
frames=$((seconds * 24))

echo "== tactline-cli play, ${seconds} s of 1920x1080 @ 24 fps"
"$cli" play "$work/project" "$video" --seconds "$seconds" --stats 2>/dev/null > "$work/ours.json"
python3 - "$work/ours.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
print(f"ticks {s['ticks']} | late ticks {s['late_ticks']} ({s['late_tick_percent']} %) | "
      f"largest frame gap {s['max_frame_gap']}")
print(f"per tick, mean/max ms: decode {s['decode_ms']['mean']}/{s['decode_ms']['max']} | "
      f"upload+quad {s['draw_parts_ms']['picture_upload']['mean']}/{s['draw_parts_ms']['picture_upload']['max']} | "
      f"overlays {s['draw_parts_ms']['overlays_text']['mean']}/{s['draw_parts_ms']['overlays_text']['max']} | "
      f"swap {s['draw_parts_ms']['swap']['mean']}/{s['draw_parts_ms']['swap']['max']} | "
      f"whole tick {s['tick_work_ms']['mean']}/{s['tick_work_ms']['max']}")
PY

echo "== mpv --vo=gpu --gpu-context=x11egl, same file, same length"
mpv --no-config --vo=gpu --gpu-context=x11egl --ao=null --length="$seconds" \
    --term-status-msg='STATUS drop=${frame-drop-count} delayed=${vo-delayed-frame-count}\n' \
    "$video" > "$work/mpv.txt" 2>&1 || true
last=$(grep -a 'STATUS' "$work/mpv.txt" | tail -n 1)
drop=$(echo "$last" | sed -n 's/.*drop=\([0-9]*\).*/\1/p')
delayed=$(echo "$last" | sed -n 's/.*delayed=\([0-9]*\).*/\1/p')
python3 -c "
frames = $frames
drop = int('${drop:-0}' or 0); delayed = int('${delayed:-0}' or 0)
print(f'frames {frames} | dropped {drop} ({100*drop/frames:.2f} %) | delayed {delayed} ({100*delayed/frames:.2f} %)')
"
