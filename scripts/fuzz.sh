#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (libFuzzer's coverage, ASan and UBSan) in
# build/fuzz and runs one of them, or each in turn, for a given time.
# Usage: scripts/fuzz.sh [--build-only] [ENTRY|all] [SECONDS] [libFuzzer options...]
#   ENTRY: saved-state, upload-reply, link-scheme, account-text or take-file (default: all)
#   SECONDS: how long each target runs (default 180)
# Each run starts from the committed seeds in fuzz/corpus/ENTRY and keeps what it finds in
# build/fuzz/corpus/ENTRY; a crashing, leaking or hanging input is written to
# build/fuzz/artifacts/ENTRY/. Add such an input to fuzz/corpus/ENTRY together with its fix: the
# corpus tests (fuzz_corpus_*) then run it in every build.
# One fuzzing process per target (the machine may be shared); YELT_JOBS caps the build's jobs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib.sh"

build_only=0
[ "${1:-}" = "--build-only" ] && { build_only=1; shift; }
entry=${1:-all}
seconds=${2:-180}
shift $(( $# > 2 ? 2 : $# ))

entries=(saved-state upload-reply link-scheme account-text take-file)
if [ "$entry" = all ]; then
  selected=("${entries[@]}")
else
  [[ " ${entries[*]} " == *" $entry "* ]] || fail "no fuzz entry named '$entry' (one of: ${entries[*]})"
  selected=("$entry")
fi

command -v clang++ >/dev/null || fail "clang is not installed (scripts/setup.sh installs it)"
juce_dir=$(yelt_setup)
jobs=${YELT_JOBS:-$(nproc)}
dir="$root/build/fuzz"

prepare_build_dir "$dir" "$juce_dir"
say "configuring the fuzzing build"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DYELT_JUCE_DIR="$juce_dir" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYELT_SANITIZER=fuzzer \
  -DYELT_BUILD_TESTS=OFF -DYELT_BUILD_BENCHMARKS=OFF >"$dir.configure.log" 2>&1 \
  || { cat "$dir.configure.log" >&2; fail "configuring the fuzzing build failed"; }

targets=()
for e in "${selected[@]}"; do targets+=("yelt_fuzz_${e//-/_}"); done
say "building ${targets[*]}"
cmake --build "$dir" -j "$jobs" --target "${targets[@]}" >"$dir.build.log" 2>&1 \
  || { grep -E "error|FAILED" -A3 "$dir.build.log" | head -80 >&2; fail "building the fuzz targets failed (see $dir.build.log)"; }

[ "$build_only" -eq 1 ] && exit 0

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for e in "${selected[@]}"; do
  corpus="$dir/corpus/$e" artifacts="$dir/artifacts/$e"
  mkdir -p "$corpus" "$artifacts"
  say "fuzzing $e for $seconds s"
  # New inputs go to the first folder; the committed seeds are only read. A target that stops on
  # a finding leaves the others to run.
  "$dir/fuzz/yelt_fuzz_${e//-/_}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$corpus" "$root/fuzz/corpus/$e" \
    || failed+=("$e")
done

[ ${#failed[@]} -eq 0 ] || fail "findings in: ${failed[*]} (inputs in $dir/artifacts)"
say "no findings"
