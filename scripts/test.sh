#!/usr/bin/env bash
# The one test command: installs what the tests need, builds the module and the
# C++ tests, runs every test (GoogleTest under CTest, pytest), then builds the
# C++ tests and fuzz targets under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs them, and the threaded unit tests under ThreadSanitizer. Exits
# non-zero when any stage fails.
set -u
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${MIRALOTEN_FUZZ_SECONDS:-15}
failed=()

stage() { echo; echo "=== $*"; }

# System packages: GoogleTest, qpdf (a PDF oracle), the fonts of the font oracles and the cairo
# headers (pycairo, a raster oracle, builds from source against them).
need_apt=()
dpkg -s libgtest-dev >/dev/null 2>&1 || need_apt+=(libgtest-dev)
command -v qpdf >/dev/null 2>&1 || need_apt+=(qpdf)
for p in fonts-dejavu-core fonts-liberation2 fonts-noto-core fonts-noto-cjk libcairo2-dev; do dpkg -s "$p" >/dev/null 2>&1 || need_apt+=("$p"); done
if [ ${#need_apt[@]} -gt 0 ]; then
  stage "apt-get install ${need_apt[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_apt[@]}" >/dev/null \
    || { failed+=("apt"); export MIRALOTEN_APT_FAILED=1; }  # tests that need these packages skip
fi

stage "pip install test requirements"
python3 -m pip install -q --disable-pip-version-check -r requirements-test.txt 2>&1 | grep -v -E '^WARNING: (Running pip as|Location)' || true

stage "build and install the module"
python3 -m pip install -q --disable-pip-version-check . 2>&1 | grep -v -E '^WARNING: (Running pip as|Location)'
python3 -c "import _miraloten" || failed+=("module build")

stage "C++ unit tests"
cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRALOTEN_BUILD_PYTHON=OFF \
  -DMIRALOTEN_BUILD_TESTS=ON >/dev/null && cmake --build build-tests -j "$jobs" >build-tests.log 2>&1 \
  || { tail -n 60 build-tests.log; failed+=("C++ build"); }
(cd build-tests && ctest -j "$jobs" --output-on-failure) || failed+=("ctest")

stage "Python tests"
python3 -m pytest -q tests/python -p no:cacheprovider
rc=$?
[ $rc -eq 0 ] || [ $rc -eq 5 ] || failed+=("pytest")

if [ "${MIRALOTEN_SKIP_SANITIZERS:-0}" != "1" ]; then
  stage "C++ unit tests and fuzz targets under AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRALOTEN_BUILD_PYTHON=OFF \
    -DMIRALOTEN_BUILD_TESTS=ON -DMIRALOTEN_BUILD_FUZZ=ON -DMIRALOTEN_SANITIZE=address,undefined >/dev/null \
    && cmake --build build-asan -j "$jobs" >build-asan.log 2>&1 \
    || { tail -n 60 build-asan.log; failed+=("sanitizer build"); }
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd build-asan && ctest -j "$jobs" --output-on-failure) || failed+=("ctest under sanitizers")
  pids=()
  names=()
  for bin in build-asan/fuzz_*; do
    [ -x "$bin" ] || continue
    name=$(basename "$bin")
    "$bin" "$fuzz_seconds" "tests/fuzz/corpus/${name#fuzz_}" >"build-asan/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      tail -n 1 "build-asan/${names[$i]}.log"
    else
      tail -n 40 "build-asan/${names[$i]}.log"
      failed+=("${names[$i]}")
    fi
  done
fi

if [ "${MIRALOTEN_SKIP_SANITIZERS:-0}" != "1" ]; then
  # The areas that start threads: the parallel map, parallel deflate, threaded JPEG reconstruction,
  # parallel page encoding, the shared debug log, and compiled-document workers.
  stage "threaded C++ unit tests under ThreadSanitizer"
  tsan_targets=(test_parallel test_codec test_jpeg test_pdf test_diag test_compiled)
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRALOTEN_BUILD_PYTHON=OFF \
    -DMIRALOTEN_BUILD_TESTS=ON -DMIRALOTEN_SANITIZE=thread >/dev/null \
    && cmake --build build-tsan -j "$jobs" --target "${tsan_targets[@]}" >build-tsan.log 2>&1 \
    || { tail -n 60 build-tsan.log; failed+=("ThreadSanitizer build"); }
  (cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest -j "$jobs" --output-on-failure -R '^(parallel|codec|jpeg|pdf|diag|compiled)$') \
    || failed+=("ctest under ThreadSanitizer")
fi

echo
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED stages: ${failed[*]}"
  exit 1
fi
echo "all stages passed"
