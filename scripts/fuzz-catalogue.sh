#!/usr/bin/env bash
# Fuzzes the catalogue's reply reader and record parsing with libFuzzer for a bounded time, by
# hand (CI only replays the corpus). Usage: scripts/fuzz-catalogue.sh [seconds, default 600]
# [extra libFuzzer flags...]. Needs Debian's clang. New crashes land in build-fuzz/crashes/: add
# each (fixed) to tests/fixtures/fuzz/catalogue/ so that CI replays it from then on.
set -euo pipefail
source "$(dirname "$0")/fuzz-common.sh"
fuzz_setup "$@"
fuzz_build tq_catalogue_fuzz

work="$here/build-fuzz/catalogue-corpus"
mkdir -p "$work"
cp -n "$here"/tests/fixtures/fuzz/catalogue/* "$work"/
# Replies are JSON: the dictionary helps the mutator keep them parseable.
"$here/build-fuzz/tests/tq_catalogue_fuzz" "$work" \
  -dict="$here/tests/fuzz/catalogue.dict" \
  -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -max_len=131072 \
  -artifact_prefix="$here/build-fuzz/crashes/" -print_final_stats=1 "${extra[@]}"
