#!/bin/sh
# Started from the project folder without a display, as `make run` on a server starts it, the
# window says so and names the two programs by paths that work from there.
# usage: no_display_hint.sh PROJECT_FOLDER KORVANE
set -eu
project=$1
korvane=$2
cd "$project"
status=0
hint=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$korvane" 2>&1 >/dev/null) || status=$?
echo "$hint"
[ "$status" -eq 1 ] || { echo "exit status $status, not 1" >&2; exit 1; }
window=$(echo "$hint" | sed -n 's/.*xvfb-run -a \(.*\)$/\1/p')
cli=$(echo "$hint" | sed -n 's/.*command line with: \(.*\) --help$/\1/p')
for program in "$window" "$cli"; do
    [ -n "$program" ] && [ -x "$program" ] && [ ! -d "$program" ] ||
        { echo "'$program' is not a program from $project" >&2; exit 1; }
done
"$cli" --help >/dev/null
