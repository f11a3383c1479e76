#!/usr/bin/env bash
# Builds every target with sanitizers into a folder of its own and runs the
# whole suite there.
#   bash scripts/sanitize.sh                    # address,undefined in build-asan/
#   bash scripts/sanitize.sh thread             # thread in build-tsan/
# BUILD_DIR overrides the folder, JOBS the parallel jobs, QV_PCH=OFF builds
# without precompiled headers; arguments after the first go to ctest (e.g.
# -R OcrFlow).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
KIND=${1:-address,undefined}
shift || true
case "$KIND" in
  address,undefined|undefined,address|address) DEFAULT_DIR=build-asan ;;
  thread) DEFAULT_DIR=build-tsan ;;
  *) echo "usage: scripts/sanitize.sh [address,undefined|thread] [ctest args...]" >&2; exit 2 ;;
esac
BUILD_DIR=${BUILD_DIR:-$DEFAULT_DIR}
# Paths under the clone reach the compiler cache relative to the build folder,
# so a clone in any folder reuses what another clone compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=1
# The plain and the sanitizer trees together outgrow the cache's default 5 GB,
# which then throws out one tree's entries while the other builds.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-16G}
JOBS=${JOBS:-$(nproc)}
bash scripts/setup.sh
# A new folder precompiles headers (the option's default); a folder that has
# a choice keeps it unless QV_PCH names one.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_SANITIZE="$KIND" ${QV_PCH:+-DQV_PCH=$QV_PCH} -DQV_WERROR=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

# A report fails the test that made it. Leaks are not looked for: Qt, fontconfig
# and the tests' deliberate _Exit leave memory behind by design.
SUPP=$ROOT/scripts/sanitize
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:halt_on_error=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0:suppressions=$SUPP/asan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:suppressions=$SUPP/ubsan.supp}
# A test program ends with _Exit, past the sanitizer's exit check: a
# ThreadSanitizer report must end the program to fail its test. Memory
# accesses made inside Qt and the system libraries (their allocations,
# copies and frees, seen through the sanitizer's interceptors) are not
# looked at: nothing of ours is in them, and their own locks are invisible.
export TSAN_OPTIONS=${TSAN_OPTIONS:-ignore_noninstrumented_modules=1:halt_on_error=1:second_deadlock_stack=1:exitcode=66:suppressions=$SUPP/tsan.supp}
# Everything runs several times slower under a sanitizer: a test's waits may
# take that much longer before they give up (they still end when their
# condition holds).
export QV_TEST_WAIT_SCALE=${QV_TEST_WAIT_SCALE:-4}
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS" --timeout 900 "$@"
