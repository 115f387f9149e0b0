#!/usr/bin/env bash
# Copies the source tree, as a fresh clone would hold it with the working
# copy's changes, into DEST: the files git tracks or would track (not those
# it ignores: build folders, scikit-build's _skbuild, ...). Outside a git
# checkout, everything but those folders. The package builds and their tests
# build from such a copy, so that nothing they write lands in the tree.
#
# Usage: tools/export-source.sh DEST     (DEST is created; it must not exist)
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 DEST" >&2; exit 2; }
src=$(cd "$(dirname "$0")/.." && pwd)
dest=$1
[ -e "$dest" ] && { echo "$0: '$dest' exists" >&2; exit 1; }
mkdir -p "$dest"

if git -C "$src" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    # Listed files deleted in the working copy are left out.
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do
            if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
        done |
        xargs -0 -r cp -P --parents -t "$dest")
else
    tar -C "$src" --exclude='./build*' --exclude=./_skbuild --exclude='./dist' \
        --exclude='./python/*.egg-info' --exclude=./fuzz/corpus-work -cf - . | tar -C "$dest" -xf -
fi
