#!/bin/sh
# Checks the manual pages: man renders them without a warning, and korvane-cli(1) names every
# option that `korvane-cli --help` lists with its short form, every exit status, and the
# window's settings file.
# usage: manual_pages.sh KORVANE-CLI MAN-FOLDER
set -eu
cli=$1
man=$2
failed=0
fail() { echo "$*" >&2; failed=1; }

for page in "$man/korvane-cli.1" "$man/korvane.1"; do
    for locale in C C.UTF-8; do
        warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "$page in $locale: $warnings"
    done
done

# The rendered text (plain, as man writes it to a pipe) on long lines, spaces made single.
text=$(LC_ALL=C MANWIDTH=200 man -l "$man/korvane-cli.1" 2>/dev/null | tr -s ' ')
for option in $("$cli" --help | grep -o -- '--[a-z0-9][a-z0-9-]*' | sort -u); do
    printf '%s\n' "$text" | grep -q -e "$option\b" || fail "korvane-cli(1) does not name $option"
done
# Each short option with the long one it stands for, as --help pairs them ("-j, --jobs").
for pair in $("$cli" --help | grep -o -E -- '-[a-zA-Z], --[a-z0-9-]+' | tr -d ' ' | sort -u); do
    short=${pair%%,*}
    long=${pair#*,}
    printf '%s\n' "$text" | grep -q -e "$short, $long\b" || fail "korvane-cli(1) does not give $short for $long"
done
statuses=$(printf '%s\n' "$text" | sed -n '/^EXIT STATUS/,/^FILES/p')
for status in 0 1 2 130; do
    printf '%s\n' "$statuses" | grep -q -E "^ *$status( |\$)" ||
        fail "korvane-cli(1) has no exit status $status"
done
for page in korvane-cli.1 korvane.1; do
    grep -q 'config/Tavrent/korvane.conf' "$man/$page" || fail "$page does not name the settings file"
done
[ "$failed" = 0 ]
