#!/bin/sh
# Starts the real program on a virtual X display, waits for its window and photographs it: the
# executable links, finds its platform plugin and fonts, and shows a window of the dialog's size
# with something drawn in it.
# usage: window_screenshot.sh KORVANE SCREENSHOT.png [LANGUAGE]
# LANGUAGE is ja (the default) or en: the window as a Japanese or an English desktop shows it.
set -eu
korvane=$1
shot=$2
language=${3:-ja}
settings=$(mktemp -d)
trap 'rm -rf "$settings"' EXIT

LANGUAGE=$language XDG_CONFIG_HOME=$settings xvfb-run -a -s "-screen 0 640x480x24 -dpi 96" sh -eu -c '
    korvane=$1 shot=$2
    "$korvane" &
    program=$!
    trap "kill $program 2>/dev/null || true" EXIT
    window=""
    for attempt in $(seq 100); do
        window=$(xwininfo -root -tree | awk "/\"Velmora\"/ { print \$1; exit }")
        [ -n "$window" ] && break
        kill -0 $program 2>/dev/null || { echo "korvane ended before showing its window" >&2; exit 1; }
        sleep 0.1
    done
    [ -n "$window" ] || { echo "no window titled Velmora within 10 s" >&2; exit 1; }
    sleep 0.5    # the first paint
    import -window "$window" "$shot"
    xwininfo -id "$window" | awk "/Width:|Height:/ { print }"
' sh "$korvane" "$shot" > "$settings/geometry"

width=$(awk '/Width:/ { print $2 }' "$settings/geometry")
height=$(awk '/Height:/ { print $2 }' "$settings/geometry")
read -r shot_width shot_height colours <<EOF
$(identify -format '%w %h %k' "$shot")
EOF
echo "window ${width}x${height}, screenshot ${shot_width}x${shot_height} with $colours colours: $shot"
# 147 x 229 dialog units is about 260 x 370 pixels with a 9 pt font at 96 dpi, and the line of
# advice under the binding about 25 more.
[ "$shot_width" = "$width" ] && [ "$shot_height" = "$height" ] || { echo "screenshot is not the window" >&2; exit 1; }
[ "$width" -ge 200 ] && [ "$width" -le 320 ] && [ "$height" -ge 240 ] && [ "$height" -le 410 ] ||
    { echo "window is not the dialog's size" >&2; exit 1; }
[ "$colours" -ge 16 ] || { echo "the window is blank" >&2; exit 1; }
