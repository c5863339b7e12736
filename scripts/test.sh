#!/usr/bin/env bash
# Builds and runs every test: the release build with all tests, then the sanitizer builds of
# the tests that exercise threads and buffer bounds. Uses the same release tree as
# scripts/run.sh, and JUCE compiles once for all three trees (see cmake/TonquaderWarnings.cmake).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source scripts/config.sh
scripts/install-deps.sh

# Every target of the release tree, benchmarks and tools included, so that nothing that does not
# compile can land; the unity batches keep the benchmarks cheap.
scripts/build.sh build "${TQ_RELEASE_OPTIONS[@]}"
echo "== release tree built at ${SECONDS} s"
# Tests that need a display run under a virtual X server.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
xvfb-run -a -s "-screen 0 1440x875x24" ctest --test-dir build --output-on-failure -j "$(nproc)" | tee "$log"
passed=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
passed=${passed:-0}

# Which test executables each sanitizer runs: AddressSanitizer+UBSan over everything that
# handles buffers and untrusted files, ThreadSanitizer over what runs several threads.
declare -A suites=(
  [address]="tq_model_tests tq_engine_tests tq_app_tests tq_ui_panels_tests tq_catalogue_tests tq_catalogue_panel_tests"
  [thread]="tq_engine_tests tq_app_tests"
)
for san in address thread; do
  dir=build-$san
  # Warnings are enforced by the release tree; GCC 12 reports false ones inside libstdc++ when
  # instrumenting.
  scripts/build.sh "$dir" "${TQ_RELEASE_OPTIONS[@]}" -DTQ_WERROR=OFF -DTQ_SANITIZE=$san -DTQ_BUILD_BENCH=OFF -- help >/dev/null
  targets=()
  for t in ${suites[$san]}; do
    cmake --build "$dir" --target help | grep -q "^$t:" && targets+=("$t")
  done
  [ ${#targets[@]} -gt 0 ] || continue
  scripts/build.sh "$dir" -- "${targets[@]}"
  echo "== $san sanitizer tree built at ${SECONDS} s"
  # The executables run side by side, as many as there are cores: much of their time goes to
  # waiting on timers, child processes and X servers, so one per core leaves a core idle.
  runs=$(mktemp -d)
  for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
    (
      # Each executable has an X server to itself.
      set +e
      TQ_OWN_X_SERVER=1 \
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        xvfb-run -a -s "-screen 0 1440x875x24" "$dir/tests/$t" --gtest_brief=1 >"$runs/$t.log" 2>&1
      echo $? >"$runs/$t.rc"
    ) &
    # xvfb-run -a takes the first display without a lock file; the last one started may not
    # have made its own yet.
    sleep 3
  done
  wait
  failed=()
  for t in "${targets[@]}"; do
    echo "== $t under $san sanitizer"
    cat "$runs/$t.log"
    [ "$(cat "$runs/$t.rc")" = 0 ] || failed+=("$t")
    n=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$runs/$t.log" | tail -1)
    passed=$((passed + ${n:-0}))
  done
  rm -rf "$runs"
  echo "== $san sanitizer tests done at ${SECONDS} s"
  if [ ${#failed[@]} -gt 0 ]; then
    echo "failed under $san sanitizer: ${failed[*]}"
    exit 1
  fi
done
echo "$passed passed, 0 failed, in ${SECONDS} s"
