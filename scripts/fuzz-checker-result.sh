#!/usr/bin/env bash
# Fuzzes the reading of the plug-in checker's result file with libFuzzer for a bounded time, by
# hand (CI only replays the corpus). Usage: scripts/fuzz-checker-result.sh [seconds, default
# 600] [extra libFuzzer flags...]. Needs Debian's clang. Inputs of up to 4 MiB, 15 s each (a
# known list at its caps costs JUCE's list about 5 s under AddressSanitizer, and it is read twice),
# at most a 600 MB allocation and 1.5 GB in all (a reader's budget and what AddressSanitizer and
# libFuzzer's corpus add), so a reader that is quadratic or allocates many times its input
# fails. New crashes land in build-fuzz/crashes/: add each (fixed) to
# tests/fixtures/fuzz/checker_result/ so that CI replays it from then on.
set -euo pipefail
source "$(dirname "$0")/fuzz-common.sh"
fuzz_setup "$@"
fuzz_build tq_checker_result_fuzz

work="$here/build-fuzz/checker-result-corpus"
mkdir -p "$work"
cp -n "$here"/tests/fixtures/fuzz/checker_result/* "$work"/
fuzz_xml_shapes "$work"
fuzz_run tq_checker_result_fuzz "$work" "$here/tests/fuzz/xml.dict" -timeout=15 -rss_limit_mb=1536
