#!/bin/bash
# korvane-cli's bash completion as a user meets it: installed the way the package installs it,
# found by bash-completion's loader, and asked for words as bash asks when Tab is pressed.
# usage: cli_completion.sh CMAKE BUILD-FOLDER KORVANE-CLI
set -u
cmake=$1
build=$2
cli=$3
failed=0
fail() { echo "$*" >&2; failed=1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build" --component completion --prefix "$work/usr" >/dev/null ||
    { echo "cmake --install failed" >&2; exit 1; }
installed=$(cd "$work/usr" && find . -type f | sort | tr '\n' ' ')
[ "$installed" = "./share/bash-completion/completions/korvane-cli ./share/zsh/vendor-completions/_korvane-cli " ] ||
    fail "installed: $installed"

# bash-completion looks in each of XDG_DATA_DIRS for completions it loads when they are needed.
export XDG_DATA_DIRS=$work/usr/share
export BASH_COMPLETION_USER_DIR=$work/none
. /usr/share/bash-completion/bash_completion
__load_completion korvane-cli || fail "bash-completion does not find korvane-cli's completion"
function=$(complete -p korvane-cli 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || { echo "no completion for korvane-cli" >&2; exit 1; }

# The words bash offers for the command line given, the cursor at its end, sorted, one line.
# Words are split as bash splits them, "=" apart.
offered() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    local line=${COMP_LINE//=/ = }
    read -r -a COMP_WORDS <<<"$line"
    [[ $COMP_LINE == *" " || $COMP_LINE == *"=" ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function" korvane-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort -u | tr '\n' ' '
}
expect() {
    local got
    got=$(offered "$1")
    [ "$got" = "$2" ] || fail "korvane-cli completes '$1' as '$got', not '$2'"
}

mkdir "$work/files" && cd "$work/files" && mkdir book && touch bar.png ./--odd.png
expect 'korvane-cli --fo' '--format '
expect 'korvane-cli --find' '--find-gutter '
expect 'korvane-cli -j2 book --ke' '--keep-single-pages '
expect 'korvane-cli --mode ' 'resize split '
expect 'korvane-cli -m r' 'resize '
expect 'korvane-cli --binding=' 'left right '
expect 'korvane-cli -f ' 'jpg png '
expect 'korvane-cli --format=p' 'png '
expect 'korvane-cli --book ' 'cbz pdf '
expect 'korvane-cli --book-' '--book-only '
expect 'korvane-cli --jobs ' ''
expect 'korvane-cli --threshold ' ''
expect 'korvane-cli b' 'bar.png book '
expect 'korvane-cli --check ' 'book '
expect 'korvane-cli -- --' '--odd.png '
touch cuts.txt sheet.png
expect 'korvane-cli --cuts c' 'cuts.txt '
expect 'korvane-cli --contact-sheet ' '--odd.png bar.png book sheet.png '

# Every long option that --help lists is offered, and nothing else.
from_help=$("$cli" --help | grep -o -- '--[a-z0-9][a-z0-9-]*' | sort -u | tr '\n' ' ')
expect 'korvane-cli --' "$from_help"
[ "$failed" = 0 ]
