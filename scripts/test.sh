#!/usr/bin/env bash
# The one test command: installs what the tests need, builds the module and the
# C++ tests, runs every test (GoogleTest under CTest, pytest), then builds the
# C++ tests and fuzz targets under AddressSanitizer and UndefinedBehaviorSanitizer
# (with clang and libFuzzer where they are present, else with the default
# compiler and the mutation driver) and runs them, and the threaded unit tests
# under ThreadSanitizer. Exits non-zero when any stage fails.
set -u
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${MIRALOTEN_FUZZ_SECONDS:-15}
failed=()

start=$SECONDS
stage() { echo; echo "=== [$((SECONDS - start)) s] $*"; }

stage "layering"; python3 scripts/check_layering.py || failed+=("layering")

# System packages: GoogleTest, qpdf (a PDF oracle), the Unicode data files, the fonts of the font
# oracles, the cairo headers (pycairo, a raster oracle, builds from source against them), Pango (for
# WeasyPrint, the line-breaking oracle), clang with
# libFuzzer and the sanitizer runtimes (a second compiler and coverage-guided fuzzing).
need_apt=()
dpkg -s libgtest-dev >/dev/null 2>&1 || need_apt+=(libgtest-dev)
command -v qpdf >/dev/null 2>&1 || need_apt+=(qpdf)
dpkg -s unicode-data >/dev/null 2>&1 || need_apt+=(unicode-data)
command -v pdftoppm >/dev/null 2>&1 || need_apt+=(poppler-utils)
command -v mutool >/dev/null 2>&1 || need_apt+=(mupdf-tools)
for p in fonts-dejavu-core fonts-liberation2 fonts-noto-core fonts-noto-cjk fonts-urw-base35 fonts-cantarell libcairo2-dev libpango-1.0-0 libpangoft2-1.0-0; do dpkg -s "$p" >/dev/null 2>&1 || need_apt+=("$p"); done
command -v clang++ >/dev/null 2>&1 || need_apt+=(clang)
command -v ccache >/dev/null 2>&1 || need_apt+=(ccache)
compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a" >/dev/null || need_apt+=(libclang-rt-dev)
if [ ${#need_apt[@]} -gt 0 ]; then
  stage "apt-get install ${need_apt[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_apt[@]}" >/dev/null \
    || { failed+=("apt"); export MIRALOTEN_APT_FAILED=1; }  # tests that need these packages skip
fi

# The module build and the C++ test build compile the engine with the same
# flags: through ccache the second one reuses the first one's objects.
# ccache keys on the compiler's name too, so both builds are told the same one.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
  [ -n "${CXX:-}" ] || export CXX="$(command -v g++ || command -v c++)"
fi

stage "pip install test requirements"
python3 -m pip install -q --disable-pip-version-check -r requirements-test.txt 2>&1 | grep -v -E '^WARNING: (Running pip as|Location)' || true

stage "build and install the module"
# build-module sits as deep as build-tests: ccache rewrites paths relative to
# the build folder, and equal depths give equal compile commands.
python3 -m pip install -q --disable-pip-version-check --config-settings build-dir=build-module . 2>&1 \
  | grep -v -E '^WARNING: (Running pip as|Location)'
python3 -c "import _miraloten" || failed+=("module build")

stage "C++ unit tests"
cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRALOTEN_BUILD_PYTHON=OFF \
  -DMIRALOTEN_BUILD_TESTS=ON -DMIRALOTEN_TEST_CXX_FLAGS=-O1 >/dev/null && cmake --build build-tests -j "$jobs" >build-tests.log 2>&1 \
  || { tail -n 60 build-tests.log; failed+=("C++ build"); }
(cd build-tests && ctest -j "$jobs" --output-on-failure) || failed+=("ctest")

stage "Python tests"
python3 -m pytest -q tests/python -p no:cacheprovider
rc=$?
[ $rc -eq 0 ] || [ $rc -eq 5 ] || failed+=("pytest")

if [ "${MIRALOTEN_SKIP_SANITIZERS:-0}" != "1" ]; then
  # Coverage-guided fuzzing needs clang's libFuzzer; without it the gcc build
  # below also builds the fuzz targets, with the mutation driver.
  libfuzzer=0
  probe=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1 && libfuzzer=1
  rm -rf "$probe"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # The engine is built as shipped (-O2); the unit-test sources, which the
  # sanitizers check no less at -O0, are not optimised, which halves their
  # compile time; the hooks and the probe serve only pytest.
  san_test_flags=(-DMIRALOTEN_BUILD_HOOKS=OFF "-DMIRALOTEN_TEST_CXX_FLAGS=-O0 -g1")
  if [ $libfuzzer = 1 ]; then
    # One clang build serves three ends: it checks that the engine and its
    # unit tests compile with clang, it runs the unit tests under the
    # sanitizers, and it gives the libFuzzer targets.
    stage "clang build: C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, fuzz targets under libFuzzer"
    fuzz_dir=build-fuzz
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DMIRALOTEN_BUILD_PYTHON=OFF -DMIRALOTEN_BUILD_TESTS=ON -DMIRALOTEN_BUILD_FUZZ=ON \
      -DMIRALOTEN_FUZZ_ENGINE=libfuzzer -DMIRALOTEN_SANITIZE=address,undefined "${san_test_flags[@]}" >/dev/null \
      && cmake --build build-fuzz -j "$jobs" >build-fuzz.log 2>&1 \
      || { tail -n 60 build-fuzz.log; failed+=("clang build"); }
  else
    stage "C++ unit tests and fuzz targets under AddressSanitizer and UndefinedBehaviorSanitizer (clang with libFuzzer not found)"
    fuzz_dir=build-asan
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRALOTEN_BUILD_PYTHON=OFF \
      -DMIRALOTEN_BUILD_TESTS=ON -DMIRALOTEN_BUILD_FUZZ=ON -DMIRALOTEN_SANITIZE=address,undefined "${san_test_flags[@]}" >/dev/null \
      && cmake --build build-asan -j "$jobs" >build-asan.log 2>&1 \
      || { tail -n 60 build-asan.log; failed+=("sanitizer build"); }
  fi
  (cd "$fuzz_dir" && ctest -j "$jobs" --output-on-failure) || failed+=("ctest under sanitizers")
  stage "fuzz targets"
  pids=()
  names=()
  for bin in "$fuzz_dir"/fuzz_*; do
    [ -x "$bin" ] || continue
    name=$(basename "$bin")
    if [ $libfuzzer = 1 ]; then
      # libFuzzer adds what it finds to its corpus: a scratch copy of the seeds.
      scratch="$fuzz_dir/fuzz-run/${name#fuzz_}"
      rm -rf "$scratch" && mkdir -p "$scratch/corpus"
      cp -R "tests/fuzz/corpus/${name#fuzz_}/." "$scratch/corpus/" 2>/dev/null
      "$bin" -max_total_time="$fuzz_seconds" -timeout=60 -print_final_stats=1 -artifact_prefix="$scratch/" \
        "$scratch/corpus" >"$fuzz_dir/$name.log" 2>&1 &
    else
      "$bin" "$fuzz_seconds" "tests/fuzz/corpus/${name#fuzz_}" >"$fuzz_dir/$name.log" 2>&1 &
    fi
    pids+=($!)
    names+=("$name")
  done
  for i in "${!pids[@]}"; do
    log="$fuzz_dir/${names[$i]}.log"
    if wait "${pids[$i]}"; then
      if [ $libfuzzer = 1 ]; then
        # The final coverage line and the run's statistics.
        grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' \
          "$log" | sed "s/^/${names[$i]}: /"
      else
        tail -n 1 "$log"
      fi
    else
      tail -n 40 "$log"
      failed+=("${names[$i]}")
    fi
  done
fi

if [ "${MIRALOTEN_SKIP_SANITIZERS:-0}" != "1" ]; then
  # The areas that start threads: the parallel map, parallel deflate, threaded JPEG reconstruction,
  # parallel page encoding, the shared debug log, compiled-document workers, the font caches and the
  # paragraph memos.
  stage "threaded C++ unit tests under ThreadSanitizer"
  tsan_targets=(test_parallel test_codec test_jpeg test_pdf test_diag test_compiled test_font test_layout)
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRALOTEN_BUILD_PYTHON=OFF \
    -DMIRALOTEN_BUILD_TESTS=ON -DMIRALOTEN_BUILD_HOOKS=OFF -DMIRALOTEN_TEST_CXX_FLAGS=-O1 -DMIRALOTEN_SANITIZE=thread >/dev/null \
    && cmake --build build-tsan -j "$jobs" --target "${tsan_targets[@]}" >build-tsan.log 2>&1 \
    || { tail -n 60 build-tsan.log; failed+=("ThreadSanitizer build"); }
  (cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest -j "$jobs" --output-on-failure -R '^(parallel|codec|jpeg|pdf|diag|compiled|font|layout)$') \
    || failed+=("ctest under ThreadSanitizer")
fi

echo
echo "=== [$((SECONDS - start)) s] done"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED stages: ${failed[*]}"
  exit 1
fi
echo "all stages passed"
