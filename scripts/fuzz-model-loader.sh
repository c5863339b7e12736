#!/usr/bin/env bash
# Fuzzes the model loader with libFuzzer for a bounded time, by hand (CI only replays the
# corpus). Usage: scripts/fuzz-model-loader.sh [seconds, default 600] [extra libFuzzer flags...]
# Needs Debian's clang. New crashes land in build-fuzz/crashes/: add each (fixed) to
# tests/fixtures/fuzz/model_loader/ so that CI replays it from then on.
set -euo pipefail
source "$(dirname "$0")/fuzz-common.sh"
fuzz_setup "$@"
fuzz_build tq_model_fuzz

work="$here/build-fuzz/corpus"
mkdir -p "$work"
cp -n "$here"/tests/fixtures/fuzz/model_loader/* "$here"/tests/fixtures/models/* "$work"/

# Seeds of a few MB in the shapes that cost a reader most, too large for the repository: a list
# of many small objects, lists nested to the depth limit side by side, a long weights list.
# seed FILE HEAD ITEM COUNT TAIL writes HEAD, COUNT times ITEM, then TAIL.
seed() {
  [ -e "$work/$1" ] || awk -v head="$2" -v item="$3" -v count="$4" -v tail="$5" \
    'BEGIN { printf "%s", head; for (i = 0; i < count; i++) printf "%s", item; printf "%s", tail }' >"$work/$1"
}
head='{"version":"0.7.0","architecture":"WaveNet","config":['
seed seed-many-objects.nam "$head" '{},' 600000 '{}],"weights":[0.5]}'
deep=$(printf '[%.0s' {1..62})$(printf ']%.0s' {1..62})
seed seed-deep-and-wide.nam "$head" "$deep," 15000 '[]],"weights":[0.5]}'
seed seed-many-weights.nam '{"version":"0.7.0","architecture":"Linear","config":{"receptive_field":2,"bias":false},"weights":[' \
  '-0.012345678911728859,' 150000 '0.5]}'

# Model files are JSON: the dictionary helps the mutator keep them parseable. Inputs go up to
# 4 MiB, so that time or memory growing faster than the text shows: each must be read or refused
# within 10 s (the worst texts within the bounds take about 2.5 s here under the sanitizers, a
# tenth of that in a release build), and no allocation may pass the 600 MB a reader may take.
# The process as a whole may hold 1 GiB: the reader's 600 MB plus AddressSanitizer's quarantine
# and shadow.
fuzz_run tq_model_fuzz "$work" "$here/tests/fuzz/model_loader.dict" -timeout=10 -rss_limit_mb=1024
