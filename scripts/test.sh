#!/usr/bin/env bash
# Builds everything and runs every test: the release build with all tests, then the
# sanitizer builds of the tests that exercise threads and buffer bounds.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/install-deps.sh

scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DTQ_WERROR=ON
# Tests that need a display run under a virtual X server.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
xvfb-run -a ctest --test-dir build --output-on-failure -j "$(nproc)" | tee "$log"
passed=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
passed=${passed:-0}

# AddressSanitizer + UBSan, and ThreadSanitizer, over the runtime, engine and application tests.
for san in address thread; do
  dir=build-$san
  scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQ_SANITIZE=$san -DTQ_BUILD_BENCH=OFF -DTQ_NATIVE=OFF -- help >/dev/null
  targets=()
  for t in tq_model_tests tq_engine_tests tq_app_tests; do
    cmake --build "$dir" --target help | grep -q "^$t:" && targets+=("$t")
  done
  [ ${#targets[@]} -gt 0 ] || continue
  scripts/build.sh "$dir" -- "${targets[@]}"
  for t in "${targets[@]}"; do
    if [ -x "$dir/tests/$t" ]; then
      echo "== $t under $san sanitizer"
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        xvfb-run -a "$dir/tests/$t" --gtest_brief=1 | tee "$log"
      n=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -1)
      passed=$((passed + ${n:-0}))
    fi
  done
done
echo "$passed passed, 0 failed"
