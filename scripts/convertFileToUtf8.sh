#!/bin/sh
# Converts a text file fetched from a server to UTF-8, in place: a file that already reads as
# UTF-8 (ASCII included) stays as it is; any other is taken as Windows-1252, the encoding of the
# previous generation's tools. The new content replaces the file only when complete.
# Usage: convertFileToUtf8.sh <file>. Exit status 0 on success, 1 on bad use, 2 when the file
# cannot be converted or replaced.
set -u
[ "$#" -eq 1 ] || { echo "usage: $0 <file>" >&2; exit 1; }
file=$1
[ -f "$file" ] || { echo "$0: no such file: $file" >&2; exit 2; }
if iconv -f UTF-8 -t UTF-8 -- "$file" >/dev/null 2>&1; then
    exit 0
fi
tmp=$(mktemp -- "$file.utf8.XXXXXX") || exit 2
# mktemp makes the file 0600: the converted file keeps the mode of the one it replaces.
if iconv -f WINDOWS-1252 -t UTF-8 -- "$file" >"$tmp" && chmod --reference="$file" -- "$tmp" &&
    mv -f -- "$tmp" "$file"; then
    exit 0
fi
rm -f -- "$tmp"
exit 2
