#!/usr/bin/env bash
# Sets up, builds and runs every test with CTest:
#  - the release build (optimised as the plug-in ships): all tests, the plug-in bundles loaded in JUCE's own plug-in host, and the
#    GUI tests on a virtual display (Xvfb) that this script starts and stops itself;
#  - an AddressSanitizer/UBSan build and a ThreadSanitizer build of the tests that are listed for them.
# Usage: scripts/test.sh [--quick]   (--quick: release build only)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib.sh"

quick=0
[ "${1:-}" = "--quick" ] && quick=1

juce_dir=$(yelt_setup)
# YELT_JOBS caps parallel compile and test jobs, for machines that run several builds at once.
jobs=${YELT_JOBS:-$(nproc)}

YELT_FORCE_XVFB=1 start_virtual_display
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

run_suite() {
  local name=$1; shift
  local dir="$root/build/$name"
  prepare_build_dir "$dir" "$juce_dir"
  say "configuring $name"
  cmake -S "$root" -B "$dir" -G Ninja -DYELT_JUCE_DIR="$juce_dir" "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log" >&2; fail "configuring $name failed"; }
  say "building $name"
  cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1 \
    || { grep -E "error|FAILED" -A3 "$dir.build.log" | head -80 >&2; fail "building $name failed (see $dir.build.log)"; }
  say "testing $name"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

mkdir -p "$root/build"
run_suite release -DCMAKE_BUILD_TYPE=Release

if [ "$quick" -eq 0 ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite asan -DCMAKE_BUILD_TYPE=Debug -DYELT_SANITIZER=address -DYELT_BUILD_BENCHMARKS=OFF
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_suite tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYELT_SANITIZER=thread -DYELT_BUILD_BENCHMARKS=OFF
fi

say "all test suites passed"
