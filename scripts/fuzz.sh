#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) in build-fuzz and runs each
# for SECONDS (default 60) on a scratch copy of its seed corpus in fuzz/corpus
# (for the command target also every command file the end-to-end tests run,
# when build/ holds them). A finding fails the run; its input is kept in
# build-fuzz/findings and shown again with the target's message.
#   scripts/fuzz.sh [SECONDS] [TARGET...]   e.g. scripts/fuzz.sh 3600 fuzz_command
#   scripts/fuzz.sh --seeds                 add the tests' command files to fuzz/corpus/command
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=60
targets=()
seeds=0
for arg in "$@"; do
  case "$arg" in
    --seeds) seeds=1 ;;
    [0-9]*) seconds=$arg ;;
    *) targets+=("$arg") ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_command fuzz_answers fuzz_config)

# Every command file the end-to-end tests run, in the command target's form.
test_commands() {
  local out=$1
  [ -x build/tests/e2e_tests ] || return 0
  mkdir -p "$out"
  KARVO_SEED_DIR=$out build/tests/e2e_tests >/dev/null 2>&1 || true
}

if [ "$seeds" = 1 ]; then
  [ -x build/tests/e2e_tests ] || { echo "fuzz.sh --seeds: run scripts/test.sh first" >&2; exit 1; }
  test_commands "$root/fuzz/corpus/command"
  echo "fuzz/corpus/command: $(ls fuzz/corpus/command | wc -l) files"
  exit 0
fi

bash scripts/deps.sh
build=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DFUZZ=ON -DSANITIZE=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DBUILD_CONSOLE=OFF \
  -DBUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

build=$(cd "$build" && pwd)
findings=$build/findings
work=$(mktemp -d /tmp/karvo_fuzz_run_XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"
# The targets' scratch folders go in here too, also after a finding.
export TMPDIR=$work
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The command words come from the dispatcher's table, so new ones are in.
dict=$work/command.dict
cp fuzz/command.dict "$dict"
grep -oE '\{"[a-z]+", *[A-Za-z_]+[,}]' executor/dispatch.cpp |
  sed -E 's/.*"([a-z]+)".*/"\1"\n"Command=\\"\1\\""/' >>"$dict"

status=0
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  corpus=$work/$name
  mkdir -p "$corpus"
  cp fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
  opts=()
  if [ "$name" = command ]; then
    test_commands "$corpus"
    opts+=(-dict="$dict")
  fi
  echo "== $t: ${seconds}s on $(ls "$corpus" | wc -l) seeds"
  rm -f "$findings/$t"-*
  # Each run may print to both streams; libFuzzer's own report still shows.
  if ! "$build/fuzz/$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
      -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="$findings/$t-" "${opts[@]}" "$corpus" 2>"$work/$t.log"; then
    status=1
    tail -n 40 "$work/$t.log" >&2
    for f in "$findings/$t"-*; do
      [ -e "$f" ] || continue
      echo "== finding $f" >&2
      "$build/fuzz/$t" "$f" 2>&1 | grep -E 'FUZZ FINDING|ERROR|SUMMARY|^    #[0-9]+ ' | head -n 30 >&2 || true
    done
  else
    grep -E '^stat::number_of_executed_units|^Done' "$work/$t.log" || tail -n 3 "$work/$t.log"
  fi
done
exit $status
