#!/usr/bin/env bash
# scripts/check-tools on machines whose Node.js is too old, missing or without npm: each is named with what
# the page's tools need and where it comes from; a supported one passes.
set -euo pipefail
check_tools=$(cd "$(dirname "$0")/.." && pwd)/check-tools
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A PATH of bash and, when given, a node that says VERSION and an npm.
machine() {  # NAME NODE-VERSION|- NPM(yes|no)
  local dir=$work/$1
  mkdir -p "$dir"
  ln -s "$(command -v bash)" "$dir/bash"
  if [ "$2" != - ]; then printf '#!/bin/sh\necho %s\n' "$2" >"$dir/node"; chmod +x "$dir/node"; fi
  if [ "$3" = yes ]; then printf '#!/bin/sh\necho 10.9.0\n' >"$dir/npm"; chmod +x "$dir/npm"; fi
  echo "$dir"
}

expect() {  # NAME NODE-VERSION NPM EXIT-CODE [TEXT]: check-tools --node on that machine
  local name=$1 version=$2 npm=$3 want=$4 text=${5:-} dir out code=0
  dir=$(machine "$name" "$version" "$npm")
  out=$(PATH=$dir "$dir/bash" "$check_tools" --node 2>&1) || code=$?
  if [ "$code" -ne "$want" ]; then
    echo "FAIL $name: exit $code, expected $want: $out"
    failures=$((failures + 1))
  elif [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL $name: no \"$text\" in: $out"
    failures=$((failures + 1))
  elif [ "$want" -ne 0 ] && ! grep -qF "Node.js 20.19 or newer" <<<"$out"; then
    echo "FAIL $name: what is needed is not named: $out"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

expect debian-12 v18.20.4 no 1 "Node.js 18.20.4 is too old"
expect debian-12-with-npm v18.20.4 yes 1 "Debian 12's own"
expect before-20.19 v20.18.3 yes 1 "Node.js 20.18.3 is too old"
expect line-21 v21.7.3 yes 1 "Node.js 21.7.3 is too old"
expect before-22.12 v22.11.0 yes 1 "Node.js 22.11.0 is too old"
expect no-node - no 1 "Node.js (node) is missing"
expect no-npm v20.19.0 no 1 "npm is missing beside Node.js 20.19.0"
expect node-20.19 v20.19.0 yes 0
expect node-22.12 v22.12.0 yes 0
expect node-24 v24.1.0 yes 0

# The whole check names the same problem beside the programs it misses.
dir=$(machine whole v18.20.4 no)
code=0
out=$(PATH=$dir "$dir/bash" "$check_tools" 2>&1) || code=$?
if [ "$code" -eq 1 ] && grep -qF "cmake (Debian package cmake)" <<<"$out" && grep -qF "Node.js 18.20.4 is too old" <<<"$out"; then
  echo "ok whole check"
else
  echo "FAIL whole check: exit $code: $out"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
