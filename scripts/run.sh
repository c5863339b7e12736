#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it. Arguments go to the program.
# Without a display it runs without a window on the audio device of its settings (JACK or
# ALSA); Ctrl+C saves its state and quits.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source scripts/config.sh
scripts/install-deps.sh
scripts/build.sh build "${TQ_RELEASE_OPTIONS[@]}" -- tonquader
exec build/program/tonquader "$@"
