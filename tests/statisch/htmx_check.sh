#!/usr/bin/env bash
# static/htmx.min.js is committed (static/ is built into the program as it
# stands in the tree); this check keeps it equal to the file of the htmx.org
# version that package.json pins exactly and `npm ci` installs.
set -euo pipefail
root=${1:?source folder}
cd "$root"

pinned=$(node -e 'const p=require("./package.json"); process.stdout.write(p.dependencies["htmx.org"] || "")')
if ! [[ $pinned =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "package.json must pin htmx.org to an exact version, found '$pinned'" >&2
    exit 1
fi
locked=$(node -e 'const l=require("./package-lock.json"); process.stdout.write(l.packages["node_modules/htmx.org"].version)')
if [ "$locked" != "$pinned" ]; then
    echo "package-lock.json holds htmx.org $locked, package.json pins $pinned" >&2
    exit 1
fi
if [ ! -f node_modules/htmx.org/package.json ]; then
    echo "node_modules/htmx.org is missing: run scripts/deps.sh (npm ci)" >&2
    exit 1
fi
installed=$(node -e 'process.stdout.write(require("./node_modules/htmx.org/package.json").version)')
if [ "$installed" != "$pinned" ]; then
    echo "node_modules holds htmx.org $installed, package.json pins $pinned: run npm ci" >&2
    exit 1
fi
if ! cmp -s static/htmx.min.js node_modules/htmx.org/dist/htmx.min.js; then
    echo "static/htmx.min.js differs from htmx.org $pinned: cp node_modules/htmx.org/dist/htmx.min.js static/" >&2
    exit 1
fi
echo "htmx.org $pinned: static/htmx.min.js matches"
