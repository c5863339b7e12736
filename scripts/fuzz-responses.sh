#!/usr/bin/env bash
# Fuzzes the reading of response files (cabinet and hall, every format) with libFuzzer for a
# bounded time, by hand (CI only replays the corpus). Usage: scripts/fuzz-responses.sh [seconds,
# default 600] [extra libFuzzer flags...]. Needs Debian's clang. New crashes land in
# build-fuzz/crashes/: add each (fixed) to tests/fuzz/ir_corpus/ so that CI replays it from then on.
set -euo pipefail
source "$(dirname "$0")/fuzz-common.sh"
fuzz_setup "$@"
fuzz_build tq_ir_fuzz

work="$here/build-fuzz/ir-corpus"
mkdir -p "$work"
cp -n "$here"/tests/fuzz/ir_corpus/* "$work"/
# Seeds of a few megabytes (a file of each format, grown with zeros), so that what grows with a
# file's size (chunks, frames, metadata, what follows a stream) shows from the start.
for seed in stereo24-48k.wav float64-stereo-extensible.wav mono-44k.aiff stereo-44k.flac stereo-44k.ogg; do
  [ -e "$work/large-$seed" ] || { cp "$here/tests/fuzz/ir_corpus/$seed" "$work/large-$seed" && truncate -s 3M "$work/large-$seed"; }
done
# Inputs up to 4 MB. A read stays within 600 MB (no single allocation above it; the process,
# with AddressSanitizer's shadow memory and quarantine, within 1 GB) and a few seconds: the
# instrumented build resamples a response about a hundred times slower than a release build.
fuzz_run tq_ir_fuzz "$work" "$here/tests/fuzz/ir.dict" -len_control=0 -timeout=10 -rss_limit_mb=1024
