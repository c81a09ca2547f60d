#!/bin/sh
# Installs the build into a scratch prefix and checks that a desktop finds the program there:
# the executable, a valid .desktop entry, the icon in every hicolor size, valid AppStream data,
# and the manual pages.
# usage: installed_files.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null

missing=0
expect() {
    [ -e "$prefix/$1" ] || { echo "not installed: $1" >&2; missing=1; }
}
expect bin/korvane
expect bin/korvane-cli
expect share/applications/com.tavrent.Korvane.desktop
expect share/metainfo/com.tavrent.Korvane.metainfo.xml
expect share/icons/hicolor/scalable/apps/com.tavrent.Korvane.svg
expect share/man/man1/korvane.1.gz
expect share/man/man1/korvane-cli.1.gz
expect share/doc/korvane/copyright
expect share/korvane/translations/korvane_en.qm
expect share/korvane/translations/korvane_ja.qm
for size in 16 24 32 48 64 128 256; do
    icon=share/icons/hicolor/${size}x${size}/apps/com.tavrent.Korvane.png
    expect "$icon"
    [ -e "$prefix/$icon" ] && [ "$(identify -format '%wx%h' "$prefix/$icon")" != "${size}x${size}" ] &&
        { echo "$icon is not ${size}x${size}" >&2; missing=1; }
done
[ "$missing" = 0 ]

desktop-file-validate "$prefix/share/applications/com.tavrent.Korvane.desktop"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/com.tavrent.Korvane.metainfo.xml"
