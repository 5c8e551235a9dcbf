#!/usr/bin/env bash
# Installs what is needed, builds with warnings as errors, and runs every test,
# the end-to-end tests across network namespaces included (they need root and
# report themselves skipped without it). Then the checks of docs/checks.md:
# the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer
# (GCC, build-asan/), a Clang build with warnings as errors that also builds
# the fuzz targets (build-clang/), each fuzz target for a bounded time,
# clang-format, shellcheck, clang-tidy and cppcheck. Each step prints its time.
# ZARAVU_CHECKS=quick runs only the normal build and its tests.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
logs="$here/build/checks-logs"

timed() {
  local what=$1 start status=0
  shift
  start=$(date +%s)
  "$@" || status=$?
  echo "== $what: $(( $(date +%s) - start )) s, exit $status"
  return $status
}

# shellcheck disable=SC2317  # reached through timed, after the quick exit
configure_and_build() {
  local dir=$1
  shift
  cmake -S "$here" -B "$here/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARAVU_WERROR=ON \
    "$@" > /dev/null
  cmake --build "$here/$dir"
}

# A suite in the background, its output kept for the end.
suite() {
  local dir=$1 name=$2
  ( cd "$here/$dir" && timed "tests ($name)" ctest --output-on-failure --timeout 900 -j2 ) \
    > "$logs/tests-$name.log" 2>&1
}

# The sanitizer suite: LeakSanitizer's tracer itself crashes (signal 11 in
# its stop-the-world step) at the exit of programs started in a namespace
# (`ip netns exec`, `unshare`) on this kind of machine, so the scripted tests,
# which run the program that way, go without leak checks; every GoogleTest
# program (test_*) checks for leaks. The soak's and the flood's memory bounds
# are measured without the sanitizers' own memory, and the package test builds
# a tree of its own, so none of them runs here.
sanitizer_suite() {
  # shellcheck disable=SC2016  # expanded by the inner shell
  ( cd "$here/build-asan" && timed "tests (sanitizers)" bash -c '
      ctest --output-on-failure --timeout 900 -j2 -R "^test_" && \
      ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" ctest --output-on-failure --timeout 900 -j2 \
        -E "^test_|^faults_soak$|^faults_flood$|^desktop_package$"' ) \
    > "$logs/tests-sanitizers.log" 2>&1
}

timed "build (GCC)" "$here/scripts/setup.sh" --werror
if [ "${ZARAVU_CHECKS:-full}" = quick ]; then
  cd "$here/build"
  exec ctest --output-on-failure --timeout 900 -j2
fi
mkdir -p "$logs"

# The suites mostly wait on sockets and timers, so each runs while the next
# build compiles.
suite build gcc & tests_gcc=$!

timed "build (GCC, sanitizers)" configure_and_build build-asan -DZARAVU_SANITIZE=ON
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$here/cmake/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
sanitizer_suite & tests_asan=$!

CC=clang CXX=clang++ timed "build (Clang, sanitizers, fuzz targets)" \
  configure_and_build build-clang -DZARAVU_SANITIZE=ON -DZARAVU_FUZZ=ON

status=0
timed "clang-format" bash -c "cd '$here' && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror" || status=1
timed "shellcheck" bash -c "cd '$here' && git ls-files -z '*.sh' .ci/run | xargs -0 shellcheck" || status=1
timed "clang-tidy" "$here/scripts/tidy.sh" "$here/build" || status=1
timed "cppcheck" "$here/scripts/cppcheck.sh" "$here/build" || status=1
timed "fuzzing" "$here/scripts/fuzz.sh" "$here/build-clang" "${ZARAVU_FUZZ_SECONDS:-20}" 2 || status=1

wait $tests_gcc || status=1
cat "$logs/tests-gcc.log"
wait $tests_asan || status=1
cat "$logs/tests-sanitizers.log"
[ $status -eq 0 ] && echo "== all checks passed" || echo "== some checks FAILED"
exit $status
