#!/usr/bin/env bash
# Fuzzes the readers of states, presets and block presets with libFuzzer for a bounded time, by
# hand (CI only replays the corpus). Usage: scripts/fuzz-state.sh [seconds, default 600] [extra
# libFuzzer flags...]. Needs Debian's clang. New crashes land in build-fuzz/crashes/: add each
# (fixed) to tests/fixtures/fuzz/state/ so that CI replays it from then on.
set -euo pipefail
source "$(dirname "$0")/fuzz-common.sh"
fuzz_setup "$@"
fuzz_build tq_state_fuzz

work="$here/build-fuzz/state-corpus"
mkdir -p "$work"
cp -n "$here"/tests/fixtures/fuzz/state/* "$here"/tests/fixtures/state/* "$work"/
# The restores write into the program's data folder: a private one for the run.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$here/build-fuzz/tests/tq_state_fuzz" "$work" \
  -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=30 -max_len=262144 \
  -artifact_prefix="$here/build-fuzz/crashes/" -print_final_stats=1 "${extra[@]}"
