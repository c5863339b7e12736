#!/usr/bin/env bash
# Fuzzes the readers of states, presets and block presets with libFuzzer for a bounded time, by
# hand (CI only replays the corpus). Usage: scripts/fuzz-state.sh [seconds, default 600] [extra
# libFuzzer flags...]. Needs Debian's clang. Inputs of up to 4 MiB, 5 s each, at most a 600 MB
# allocation and 1.5 GB in all (a reader's budget and what AddressSanitizer, the processor and
# libFuzzer's corpus add), so a reader that is quadratic or allocates many times its input
# fails. New crashes land in build-fuzz/crashes/: add each (fixed) to tests/fixtures/fuzz/state/
# so that CI replays it from then on.
set -euo pipefail
source "$(dirname "$0")/fuzz-common.sh"
fuzz_setup "$@"
fuzz_build tq_state_fuzz

work="$here/build-fuzz/state-corpus"
mkdir -p "$work"
cp -n "$here"/tests/fixtures/fuzz/state/* "$here"/tests/fixtures/state/* "$work"/
fuzz_xml_shapes "$work"
fuzz_run tq_state_fuzz "$work" "$here/tests/fuzz/xml.dict" -timeout=5 -rss_limit_mb=1536
