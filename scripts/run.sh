#!/usr/bin/env bash
# Sets up, builds the plug-in, installs the VST3 and LV2 bundles into the user's plug-in folders
# (~/.vst3, ~/.lv2) and starts the Standalone plug-in. Without a display it runs on a virtual one.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib.sh"

juce_dir=$(yelt_setup)
build="$root/build/app"

say "building the plug-in (Release)"
cmake -S "$root" -B "$build" -G Ninja -DYELT_JUCE_DIR="$juce_dir" -DCMAKE_BUILD_TYPE=Release \
      -DYELT_BUILD_TESTS=OFF -DYELT_BUILD_BENCHMARKS=OFF >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log" >&2; fail "configuring failed"; }
cmake --build "$build" -j "$(nproc)" >"$build.build.log" 2>&1 \
  || { grep -E "error|FAILED" -A3 "$build.build.log" | head -60 >&2; fail "building failed (see $build.build.log)"; }

artefacts="$build/Yelt_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Yelt.vst3" "$HOME/.lv2/Yelt.lv2"
cp -R "$artefacts/VST3/Yelt.vst3" "$HOME/.vst3/"
cp -R "$artefacts/LV2/Yelt.lv2" "$HOME/.lv2/"
say "installed $HOME/.vst3/Yelt.vst3 and $HOME/.lv2/Yelt.lv2"

start_virtual_display
say "starting the Standalone plug-in (close its window to stop)"
"$artefacts/Standalone/Yelt"
