#!/usr/bin/env bash
# Builds karvo, its code-page tables and the printer emulator, runs the sample command files of
# examples/ with the sample karvo.conf in a scratch folder, and prints each
# exit status, result file and the log. BUILD_DIR picks the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
bash scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target karvo fpemu codepage_tables >/dev/null
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
cp examples/karvo.conf "$run/"
cp "$build"/data/*.125? "$run/"
cd "$run"
for f in "$top"/examples/*.xml; do
  name=$(basename "$f" .xml)
  echo "== $name"
  set +e
  "$top/$build/executor/karvo" -f "$f" -o "$run/$name.out" -l "$run/karvo.log"
  echo "exit status $?"
  set -e
  [ -f "$run/$name.out" ] && cat "$run/$name.out"
done
echo "== log"
cat "$run/karvo.log" 2>/dev/null || true
