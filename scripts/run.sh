#!/usr/bin/env bash
# Sets up, builds the plug-in, installs the VST3 and LV2 bundles into the user's plug-in folders
# (~/.vst3, ~/.lv2) and starts the Standalone plug-in. Without a display it runs on a virtual one.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib.sh"

juce_dir=$(yelt_setup)
build="$root/build/app"
prepare_build_dir "$build" "$juce_dir"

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

# The plug-in's compiled-in service address is the local service on this port (cmake/ServiceUrls.cmake).
service_port=47615
service_state="${XDG_DATA_HOME:-$HOME/.local/share}/yelt/local-service.json"
service_log="$build.service.log"
mkdir -p "$(dirname "$service_state")"
say "starting the local service on http://127.0.0.1:$service_port (log: $service_log)"
python3 "$root/tools/local-service/yelt_service.py" --host 127.0.0.1 --port "$service_port" --api-prefix /api \
        --state "$service_state" --seed-demo >"$service_log" 2>&1 &
service_pid=$!

# The service stops with the plug-in (and on Ctrl-C).
yelt_on_exit "kill $service_pid 2>/dev/null || true"
trap 'exit 130' INT TERM

for _ in $(seq 100); do
  grep -q '^YELT-SERVICE DEMO USER' "$service_log" && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$service_log" >&2; fail "the local service did not start (is port $service_port taken?)"; }
  sleep 0.1
done
demo=$(sed -n 's/^YELT-SERVICE DEMO USER \([^ ]*\) PASSWORD \(.*\)$/user "\1", password "\2"/p' "$service_log")
[ -n "$demo" ] || fail "the local service did not report its demo account (see $service_log)"
say "demo account: $demo"

say "starting the Standalone plug-in (close its window to stop)"
"$artefacts/Standalone/Yelt"
