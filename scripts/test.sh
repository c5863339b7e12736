#!/usr/bin/env bash
# Builds and runs every test: the release build with all tests, then the sanitizer builds of
# the tests that exercise threads and buffer bounds. Uses the same release tree as
# scripts/run.sh, and JUCE compiles once for all three trees (see cmake/TonquaderWarnings.cmake).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source scripts/config.sh
scripts/install-deps.sh

# Which test executables each sanitizer runs: AddressSanitizer+UBSan over everything that
# handles buffers and untrusted files, ThreadSanitizer over what runs several threads, and the
# model's vector kernels, so that they run on plain x86-64 too (scripts/config.sh).
declare -A suites=(
  [address]="tq_model_tests tq_engine_tests tq_app_tests tq_ui_panels_tests tq_catalogue_tests tq_ui_catalogue_tests tq_base_tests"
  [thread]="tq_engine_tests tq_app_tests tq_model_kernel_tests"
)
logs=$(mktemp -d)
builder=
# A sanitizer build still running when a test fails ends with the script.
end_tree() {
  local child
  for child in $(pgrep -P "$1"); do end_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
trap '[ -z "$builder" ] || end_tree "$builder"; rm -rf "$logs"' EXIT

# Configures the tree of one sanitizer and builds its test executables, whose names it leaves
# in $logs/<sanitizer>.targets.
build_sanitizer_tree() {
  local san=$1 dir=build-$1 t arch=()
  case $san in
    address) arch=("${TQ_ADDRESS_OPTIONS[@]}") ;;
    thread) arch=("${TQ_THREAD_OPTIONS[@]}") ;;
  esac
  # Warnings are enforced by the release tree; GCC 12 reports false ones inside libstdc++ when
  # instrumenting.
  scripts/build.sh "$dir" "${TQ_RELEASE_OPTIONS[@]}" -DTQ_WERROR=OFF -DTQ_SANITIZE="$san" -DTQ_BUILD_BENCH=OFF \
    "${arch[@]}" -- help >/dev/null
  local targets=() known
  # Read whole first: `grep -q` stops at the first match, and the build tool writing into the
  # closed pipe would fail the pipeline, losing the target.
  known=$(cmake --build "$dir" --target help)
  for t in ${suites[$san]}; do
    grep -q "^$t:" <<<"$known" && targets+=("$t")
  done
  if [ ${#targets[@]} -gt 0 ]; then
    scripts/build.sh "$dir" -- "${targets[@]}"
  fi
  printf '%s\n' "${targets[@]}" >"$logs/$san.targets"
}

# A sanitizer tree builds while the tests before it run: much of the tests' time goes to
# waiting on timers, child processes, JACK's pace and X servers, and the build, at the lowest
# priority, takes only what the tests leave.
start_sanitizer_build() {
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    build_sanitizer_tree "$1"
  ) >"$logs/$1.build.log" 2>&1 &
  builder=$!
}
finish_sanitizer_build() {
  local ok=0
  wait "$builder" || ok=$?
  builder=
  cat "$logs/$1.build.log"
  if [ $ok -ne 0 ]; then
    echo "the $1 sanitizer tree did not build"
    exit 1
  fi
  echo "== $1 sanitizer tree built at ${SECONDS} s"
}

# Runs the test executables of one sanitizer side by side, as many as there are cores, each
# with an X server of its own.
run_sanitizer_tests() {
  local san=$1 dir=build-$1 t n pids=() failed=()
  mapfile -t targets <"$logs/$san.targets"
  for t in "${targets[@]}"; do
    [ -n "$t" ] || continue
    while [ "$(for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && echo; done | wc -l)" -ge "$(nproc)" ]; do
      sleep 1
    done
    (
      set +e
      TQ_OWN_X_SERVER=1 \
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        xvfb-run -a -s "-screen 0 1440x875x24" "$dir/tests/$t" --gtest_brief=1 >"$logs/$san-$t.log" 2>&1
      echo $? >"$logs/$san-$t.rc"
    ) &
    pids+=($!)
    # xvfb-run -a takes the first display without a lock file; the last one started may not
    # have made its own yet.
    sleep 3
  done
  [ ${#pids[@]} -eq 0 ] || wait "${pids[@]}"
  for t in "${targets[@]}"; do
    [ -n "$t" ] || continue
    echo "== $t under $san sanitizer"
    cat "$logs/$san-$t.log"
    [ "$(cat "$logs/$san-$t.rc")" = 0 ] || failed+=("$t")
    n=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$logs/$san-$t.log" | tail -1)
    passed=$((passed + ${n:-0}))
  done
  echo "== $san sanitizer tests done at ${SECONDS} s"
  if [ ${#failed[@]} -gt 0 ]; then
    echo "failed under $san sanitizer: ${failed[*]}"
    exit 1
  fi
}

# The layer rule first: it needs no build and names the file that breaks it.
scripts/check-layers.sh

# Every target of the release tree, benchmarks and tools included, so that nothing that does not
# compile can land; the unity batches keep the benchmarks cheap.
scripts/build.sh build "${TQ_RELEASE_OPTIONS[@]}"
echo "== release tree built at ${SECONDS} s"

start_sanitizer_build address
# Tests that need a display run under a virtual X server.
xvfb-run -a -s "-screen 0 1440x875x24" ctest --test-dir build --output-on-failure -j "$(nproc)" | tee "$logs/release.log"
passed=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$logs/release.log" | tail -1)
passed=${passed:-0}
echo "== release tests done at ${SECONDS} s"
finish_sanitizer_build address

start_sanitizer_build thread
run_sanitizer_tests address
finish_sanitizer_build thread
run_sanitizer_tests thread

echo "$passed passed, 0 failed, in ${SECONDS} s"
