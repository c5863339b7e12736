#!/usr/bin/env bash
# Fuzzes the reading of the plug-in checker's result file with libFuzzer for a bounded time, by
# hand (CI only replays the corpus). Usage: scripts/fuzz-checker-result.sh [seconds, default
# 600] [extra libFuzzer flags...]. Needs Debian's clang. New crashes land in build-fuzz/crashes/:
# add each (fixed) to tests/fixtures/fuzz/checker_result/ so that CI replays it from then on.
set -euo pipefail
source "$(dirname "$0")/fuzz-common.sh"
fuzz_setup "$@"
fuzz_build tq_checker_result_fuzz

work="$here/build-fuzz/checker-result-corpus"
mkdir -p "$work"
cp -n "$here"/tests/fixtures/fuzz/checker_result/* "$work"/
# The result is written into the private temporary folder: a private one for the run.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/tmp"
HOME="$home" TMPDIR="$home/tmp" "$here/build-fuzz/tests/tq_checker_result_fuzz" "$work" \
  -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=30 -max_len=262144 \
  -artifact_prefix="$here/build-fuzz/crashes/" -print_final_stats=1 "${extra[@]}"
