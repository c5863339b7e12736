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

# Seeds as large as a reply may be, of the shapes that cost the reader most: the mutator would
# take long to grow inputs of megabytes from the small replies of the corpus. Each is valid JSON
# of just under 2 MiB. $1 file, $2 awk program printing it.
seed() {
  [ -e "$work/$1" ] || awk "BEGIN { $2 }" >"$work/$1"
}
seed big-empty-objects.json 'printf "[{}"; for (i = 0; i < 699000; i++) printf ",{}"; printf "]"'
seed big-distinct-names.json 'printf "{\"k\":0"; for (i = 0; i < 175000; i++) printf ",\"k%d\":0", i; printf "}"'
seed big-nested-arrays.json 'd = ""; for (i = 0; i < 62; i++) d = "[" d "]"; printf "[%s", d; for (i = 0; i < 16000; i++) printf ",%s", d; printf "]"'
seed big-string.json 'printf "[\""; for (i = 0; i < 2090000; i++) printf "x"; printf "\"]"'
seed big-escapes.json 'printf "[\""; for (i = 0; i < 260000; i++) printf "\\u00e9\\n"; printf "\"]"'

# Inputs up to a little past the reply cap (2 MiB), a few seconds each: a reader that turns
# quadratic or amplifies memory shows as a time-out or as the memory limit. The limit is the
# 600 MB a reader may take plus what the fuzzer itself holds: AddressSanitizer's quarantine of
# freed blocks and shadow, and the corpus in memory (together about 400 MB in a 20-minute run).
fuzz_run tq_catalogue_fuzz "$work" "$here/tests/fuzz/catalogue.dict" -timeout=5 -rss_limit_mb=1000 -max_len=2200000
