#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (QUINTREL_FUZZ_SECONDS, default 20). A crash fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUINTREL_FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${QUINTREL_FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DQUINTREL_FUZZ=ON -DQUINTREL_BENCH=OFF >/dev/null
targets=$(ninja -C "$build" -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
if [[ -z "$targets" ]]; then
  echo "fuzz: no fuzz targets"
  exit 0
fi
# The fuzz programs and every deliverable in bin/ (some of them load the built deliverables by
# name); the test programs are left to the gcc builds.
delivered=$(ninja -C "$build" -t targets all | sed -n 's/^\(bin\/[^:]*\): .*/\1/p' | sort -u)
cmake --build "$build" --parallel "$(nproc)" --target $targets $delivered
export QUINTREL_BIN_DIR="$build/bin"
# Each target is one process on one core; they run side by side, as many at once as there are cores.
run_target() {
  local t=$1 work corpus
  work=$(mktemp -d)
  corpus="$top/data/fuzz/${t#fuzz_}"
  local args=("$work")
  [[ -d "$corpus" ]] && args+=("$corpus")
  if QUINTREL_ROOT="$work/root" "$build/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=25 \
    "${args[@]}" >"$work/log" 2>&1; then
    echo "fuzz: $t ran clean for ${seconds}s"
    rm -rf "$work"
  else
    tail -50 "$work/log"
    echo "fuzz: $t failed (log and inputs in $work)"
    return 1
  fi
}
slots=$(nproc)
failed=0
running=0
for t in $targets; do
  if (( running >= slots )); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
while (( running > 0 )); do
  wait -n || failed=1
  running=$((running - 1))
done
if (( failed )); then
  echo "fuzz: a target failed"
  exit 1
fi
echo "fuzz: all targets ran clean"
