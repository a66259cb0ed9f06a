#!/usr/bin/env bash
# Builds karvo, its code-page tables and the printer emulator, starts the
# emulator, and runs the sample sale, refund and daily X report of examples/
# against it with the sample karvo.conf (its Port pointed at the emulator) in a
# scratch folder. Prints each exit status and result file, the log, the
# operation log and what the emulated printer printed. BUILD_DIR picks the
# build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
bash scripts/deps.sh
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build=$top/$build ;; esac
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target karvo fpemu codepage_tables >/dev/null

run=$(mktemp -d)
emu_pid=
cleanup() {
  if [ -n "$emu_pid" ]; then
    kill "$emu_pid" 2>/dev/null || true
    wait "$emu_pid" 2>/dev/null || true
  fi
  rm -rf "$run"
}
trap cleanup EXIT

# The emulator prints its link path once it is ready.
link=$run/printer
"$build/emulator/fpemu" --link "$link" --last-receipt 41 --journal "$run/paper.txt" >"$run/fpemu.out" 2>&1 &
emu_pid=$!
for _ in $(seq 100); do
  [ -s "$run/fpemu.out" ] && break
  kill -0 "$emu_pid" 2>/dev/null || break
  sleep 0.05
done
if [ "$(head -n1 "$run/fpemu.out" 2>/dev/null)" != "$link" ]; then
  echo "fpemu did not start:" >&2
  cat "$run/fpemu.out" >&2
  exit 1
fi

# The sample configuration, with the emulator as the printer and the
# operation log in the scratch folder.
sed -e "s|^Port=.*|Port=$link|" -e "s|^OpLogFile=.*|OpLogFile=$run/operations.log|" \
  examples/karvo.conf >"$run/karvo.conf"
cp "$build"/data/*.125? "$run/" 2>/dev/null || true

# The log, the operation log and the paper are in the printer's code page.
show() {
  if [ -f "$1" ]; then iconv -f CP1251 -t UTF-8 "$1" 2>/dev/null || cat "$1"; fi
}

cd "$run"
for name in sale refund daily_x_report; do
  echo "== $name"
  set +e
  "$build/executor/karvo" -f "$top/examples/$name.xml" -o "$run/$name.out" -l "$run/karvo.log"
  echo "exit status $?"
  set -e
  if [ -f "$run/$name.out" ]; then cat "$run/$name.out"; fi
done
echo "== log"
show "$run/karvo.log"
echo "== operation log"
show "$run/operations.log"
echo "== printed"
show "$run/paper.txt"
