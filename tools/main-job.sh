#!/usr/bin/env bash
# Builds the plug-in, installs it into ~/.vst3 and renders the shipped demo
# song (tools/demo-song/demo-song.state) through the installed bundle with the
# headless host into a WAV.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

build=${QUARO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)" --target QuaroDrumMachine_VST3 QuaroHost

bundle="$build/src/QuaroDrumMachine_artefacts/Release/VST3/Quaro Drum Machine.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Quaro Drum Machine.vst3"
cp -r "$bundle" "$HOME/.vst3/"

out="$PWD/$build/quaro-render.wav"
"$build/bin/quaro-host" render "$HOME/.vst3/Quaro Drum Machine.vst3" \
    --out "$out" --seconds 10 --rate 48000 --block 512 --script tools/render-script.json \
    --state-in tools/demo-song/demo-song.state |
python3 -c 'import json,sys; r=json.loads(sys.stdin.read().strip().splitlines()[-1]); print("Rendered the demo song to %s: peak %.4f, RMS %.4f" % (r["output"], r["peak"], r["rms"])); sys.exit(0 if r["finite"] and r["peak"] > 0.05 else 1)'
