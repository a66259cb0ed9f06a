#!/usr/bin/env bash
# Builds karvo and the printer emulator, runs the sample command files against
# the emulator, and prints each result file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target karvo fpemu codepage_tables >/dev/null
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
cp examples/karvo.conf "$run/"
cp build/data/*.125? "$run/" 2>/dev/null || true
cd "$run"
for f in "$OLDPWD"/examples/*.xml; do
  name=$(basename "$f" .xml)
  echo "== $name"
  set +e
  "$OLDPWD/build/executor/karvo" -f "$f" -o "$run/$name.out" -l "$run/karvo.log"
  echo "exit status $?"
  set -e
  [ -f "$run/$name.out" ] && cat "$run/$name.out"
done
echo "== log"
cat "$run/karvo.log" 2>/dev/null || true
