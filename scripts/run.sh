#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the program.
# Until the audio application exists, this renders the bundled guitar note through the
# bundled small test model with tq_render and prints the model's facts.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source scripts/config.sh
scripts/install-deps.sh
scripts/build.sh build "${TQ_RELEASE_OPTIONS[@]}"

model=tests/fixtures/models/demo-lstm.nam
out=build/demo-out.wav
build/bench/tq_render --model "$model" --info
build/bench/tq_render --model "$model" --in tests/fixtures/audio/pluck-48k.wav --out "$out"
echo "Rendered tests/fixtures/audio/pluck-48k.wav through $model into $out"
