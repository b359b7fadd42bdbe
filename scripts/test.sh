#!/usr/bin/env bash
# The one test command. Installs what the tests need (system packages: needs
# root), builds the engine once per configuration and runs every test:
#   1. Release (g++): the engine, the module, the unit tests, the test hooks and
#      the boundary probe in one build; GoogleTest under CTest, then pytest
#      (nproc workers);
#      then `pip install .`, which finds the engine objects in ccache.
#   2. clang with AddressSanitizer and UndefinedBehaviorSanitizer: the unit
#      tests, and the fuzz targets over the same engine objects, run by
#      libFuzzer (or, where clang's libFuzzer is missing, by g++ and the
#      mutation driver) nproc at a time, MIRALOTEN_FUZZ_SECONDS each: half of
#      it for every target, the rest of the budget for the slow ones.
#      This build starts once the Release build is done and compiles beside
#      the Release tests and `pip install .` at the lowest priority.
#   3. ThreadSanitizer: the unit-test sources whose tests start threads, as
#      the Release run found them (scripts/thread_starts.cpp marks each thread
#      a test starts; scripts/thread_tests.py names the sources). This build
#      starts once the Release unit tests are done and compiles beside the
#      stages after them at the lowest priority too.
# Every build is a unity build, the unit tests in batches per test folder too;
# the Release unit tests are at -Og, the sanitizer builds at -O1 with line
# tables only and a precompiled header for the engine.
# Each stage ends with its wall and CPU seconds, each build with where its
# compile time went; a table of them closes the run, with the projected time
# of the same run with twice the code.
# Build logs stay in the build folders (build-*/build.log); with CI=true the
# sanitizer build folder is removed once the fuzz stage is done, to free disk.
# Exits non-zero when any stage fails.
set -u
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${MIRALOTEN_FUZZ_SECONDS:-}  # default: see the fuzz stage
failed=()

# Stage accounting: wall seconds and the CPU seconds (user + system) of the
# processes the stage ran, from the shell's own `times`.
start=$SECONDS
summary=()
stage_name=""
stage_wall=0
stage_cpu=0
# The projection that closes the run (see docs/architecture.md, Tests): the
# wall seconds of the stages that grow with the code (builds, test runs), and
# the part of the build stages spent compiling the engine.
stage_scales=0   # set by a stage that grows with the code
stage_span=""    # set by a stage that began before its line: its seconds since
split_engine=0   # per mille of a build stage's compile time spent on the engine
scaling_wall=0
engine_wall=0
times_file=$(mktemp)
pip_log=$(mktemp)
trap 'rm -f "$times_file" "$pip_log"' EXIT
children_cpu() {  # cpu_now: centiseconds of user + system time of the waited-for children
  times >"$times_file"  # in this shell: a command substitution would count its own children
  cpu_now=$(awk 'NR == 2 {
    t = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
    printf "%d\n", t * 100 + 0.5
  }' "$times_file")
}
end_stage() {
  [ -n "$stage_name" ] || return 0
  children_cpu
  local wall=$((SECONDS - stage_wall)) cpu=$((cpu_now - stage_cpu))
  local line
  line=$(printf '%6d s wall %8d.%02d s CPU  %s' "$wall" $((cpu / 100)) $((cpu % 100)) "$stage_name")
  echo "--- $line"
  summary+=("$line")
  # A stage that began earlier beside others (the sanitizer build) counts
  # from its start here.
  local span=${stage_span:-$wall}
  [ "$stage_scales" = 1 ] && scaling_wall=$((scaling_wall + span))
  engine_wall=$((engine_wall + span * split_engine / 1000))
  stage_name=""
  stage_scales=0
  split_engine=0
  stage_span=""
}
stage() {
  end_stage
  stage_name="$*"
  stage_wall=$SECONDS
  children_cpu
  stage_cpu=$cpu_now
  echo
  echo "=== [$((SECONDS - start)) s] $*"
}
# Sets the niceness of a process and of all its descendants.
renice_tree() {  # renice_tree NICENESS PID
  local child
  renice -n "$1" -p "$2" >/dev/null 2>&1 || return 0
  for child in $(cat /proc/"$2"/task/*/children 2>/dev/null); do renice_tree "$1" "$child"; done
}
# Builds quietly into the folder's build.log; on failure shows its end.
build() {  # build DIR WHAT [cmake --build arguments...]
  local dir=$1 what=$2
  shift 2
  CCACHE_STATSLOG="$root/$dir/ccache-stats.log" cmake --build "$dir" -j "$jobs" "$@" >"$dir/build.log" 2>&1 && return 0
  tail -n 60 "$dir/build.log"
  failed+=("$what")
  return 1
}
# A unity build: when batches fail to compile together (names that clash
# between the files of a folder, engine or unit-test batches alike), says
# which and builds their files one by one; real compile errors then fail the
# build as usual. With unity_fallback=PREFIX set, only batches whose names
# start with PREFIX (e.g. tests_unit_) may fall back; any other failure fails.
build_unity() {  # build_unity DIR WHAT [cmake --build arguments...]
  local dir=$1 what=$2
  shift 2
  CCACHE_STATSLOG="$root/$dir/ccache-stats.log" cmake --build "$dir" -j "$jobs" "$@" -- -k 0 >"$dir/build.log" 2>&1 &&
    return 0
  local batches
  batches=$(grep '^FAILED: ' "$dir/build.log" | grep -o 'Unity/unity_[A-Za-z0-9_]*_cxx\.cxx\.o' | sed 's|Unity/unity_||; s|_cxx\.cxx\.o||' | sort -u)
  local others
  others=$(grep '^FAILED: ' "$dir/build.log" | grep -c -v "Unity/unity_${unity_fallback:-}")
  if [ -z "$batches" ] || [ "$others" -gt 0 ]; then
    tail -n 60 "$dir/build.log"
    failed+=("$what")
    return 1
  fi
  echo "warning: unity batches that do not compile together, built file by file:" $batches
  echo "  (names at namespace scope clash between files of one folder; see docs/architecture.md, Build)"
  grep -E 'error:' "$dir/build.log" | sort -u | head -n 20
  cp "$dir/build.log" "$dir/build-unity-attempt.log"
  cmake "$dir" "-DMIRALOTEN_UNITY_SKIP=$(echo $batches | tr ' ' ';')" >>"$dir/configure.log" 2>&1 &&
    build "$dir" "$what" "$@"
}
# Where a build's compile time went, from ninja's log of its steps: with
# `-j nproc` on an otherwise idle machine the step times add up to the CPU
# seconds. Sets split_engine for the projection; the stage grows with the code.
build_split() {  # build_split DIR
  stage_scales=1
  [ -f "$1/.ninja_log" ] || return 0
  local out
  out=$(awk -F'\t' -v mark="${ninja_log_mark:-0}" 'FNR > mark && !/^#/ && !seen[$1 FS $2 FS $5]++ {
      d = ($2 - $1) / 1000; all += d
      if ($4 ~ /miraloten_core\.dir\//) e += d
      else if ($4 ~ /CMakeFiles\/test_[a-z_0-9]+\.dir\//) t += d
      else if ($4 ~ /CMakeFiles\/miraloten_fuzz_targets\.dir\//) f += d
      else if ($4 ~ /CMakeFiles\/(miraloten_boundary|_miraloten|_miraloten_probe|miraloten_testhooks)\.dir\//) m += d
      else l += d
    } END {
      printf "%d\n", (all > 0 ? e * 1000 / all : 0)
      printf "compile split (step seconds): engine %d, unit tests %d, fuzz harnesses %d, module, probe and hooks %d, links and the rest %d\n", e, t, f, m, l
    }' "$1/.ninja_log")
  split_engine=${out%%$'\n'*}
  echo "${out#*$'\n'}"
  ccache_split "$1"
}
# What ccache made of a build's compiles, from the log of this run's own
# (CCACHE_STATSLOG: one "# source" line, then the counters it moved): a rerun
# whose compiles miss shows here, with the reasons ccache gave for any it
# could not cache.
ccache_split() {  # ccache_split DIR
  [ -f "$1/ccache-stats.log" ] || return 0
  awk '/^# / { if (n++) count(); outcome = ""; next }
    outcome == "" && !/^(local|remote)_storage_|^(direct|preprocessed)_cache_miss$/ { outcome = $0 }
    function count() { if (outcome == "direct_cache_hit") d++; else if (outcome == "preprocessed_cache_hit") p++
      else if (outcome == "cache_miss") m++; else other[outcome]++ }
    END { if (n) count()
      printf "ccache: %d compiles, %d hits (%d direct, %d preprocessed), %d misses", n, d + p, d, p, m
      for (k in other) printf ", %s %d", k, other[k]
      printf "\n" }' "$1/ccache-stats.log"
}
# ctest starts the tests it knows to be long first: the Release run's times
# order the sanitizer runs too, so that no long test starts last beside an
# idle core.
seed_test_costs() {  # seed_test_costs DIR
  mkdir -p "$1/Testing/Temporary" &&
    cp build-tests/Testing/Temporary/CTestCostData.txt "$1/Testing/Temporary/" 2>/dev/null
  return 0
}
configure() {  # configure DIR WHAT [cmake arguments...]
  local dir=$1 what=$2
  shift 2
  mkdir -p "$dir"
  ninja_log_mark=$(cat "$dir/.ninja_log" 2>/dev/null | wc -l)  # build_split reads the steps after it
  rm -f "$dir/ccache-stats.log"  # this run's compiles only (build_split)
  cmake -S . -B "$dir" -G Ninja "$@" >"$dir/configure.log" 2>&1 && return 0
  tail -n 40 "$dir/configure.log"
  failed+=("$what")
  return 1
}

# The builds need a few GB: say what the disk has, so a full disk is plain in the log.
df -h "$root" "${TMPDIR:-/tmp}" 2>/dev/null | awk 'NR == 1 || !seen[$0]++' | sed 's/^/disk: /'

stage "layering"; python3 scripts/check_layering.py || failed+=("layering")

# System packages: the compilers and build tools, Python's headers, GoogleTest,
# qpdf, poppler-utils and mupdf-tools (PDF oracles), librsvg2-bin (an SVG filter oracle), the Unicode data files, the fonts of the
# font oracles, the cairo headers and pkg-config (pycairo, a raster oracle,
# builds from source against them), Pango (for WeasyPrint, the line-breaking
# oracle), FriBidi (the bidi word-order oracle), clang with libFuzzer and the sanitizer runtimes (a second compiler
# and coverage-guided fuzzing), ccache and lld (links the test binaries).
need_apt=()
for tool in g++:g++ cmake:cmake ninja:ninja-build pkg-config:pkg-config qpdf:qpdf pdftoppm:poppler-utils mutool:mupdf-tools \
  rsvg-convert:librsvg2-bin clang++:clang ccache:ccache ld.lld:lld; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || need_apt+=("${tool#*:}")
done
for p in python3-dev python3-venv libgtest-dev unicode-data fonts-dejavu-core fonts-dejavu-extra fonts-liberation2 fonts-noto-core \
  fonts-noto-cjk fonts-urw-base35 fonts-cantarell libcairo2-dev libpango-1.0-0 libpangoft2-1.0-0 libfribidi0; do
  dpkg -s "$p" >/dev/null 2>&1 || need_apt+=("$p")
done
compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a" >/dev/null || need_apt+=(libclang-rt-dev)
if [ ${#need_apt[@]} -gt 0 ]; then
  stage "apt-get install ${need_apt[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then sudo=(sudo -n); fi
  if [ "$(id -u)" -ne 0 ] && [ ${#sudo[@]} -eq 0 ]; then
    echo "The test command installs system packages, which needs root: run it as root, or first run" >&2
    echo "  sudo apt-get install ${need_apt[*]}" >&2
    failed+=("apt"); export MIRALOTEN_APT_FAILED=1  # tests that need these packages skip
  elif ! { "${sudo[@]}" apt-get update -qq &&
           "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_apt[@]}" >/dev/null; }; then
    failed+=("apt"); export MIRALOTEN_APT_FAILED=1
  fi
fi

# One compiler name for every g++ build and the module install: ccache keys
# on it, and `pip install .` below then finds the engine objects built here.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
  # Precompiled headers: ccache caches the files that use them only with these
  # (and, with clang, only headers built without input times: CMakeLists.txt).
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  # clang's precompiled headers are relocatable and read against the checkout
  # (CMakeLists.txt): the paths CMake and that setting pass behind -Xclang,
  # which ccache cannot make relative, stay out of its hash, so that a clone
  # at another path hits too. What they name still counts: ccache hashes the
  # precompiled header and the headers a compile reads.
  export CCACHE_IGNOREOPTIONS=-Xclang
fi
[ -n "${CXX:-}" ] || export CXX="$(command -v g++ || command -v c++)"

# The test, fuzz and benchmark binaries link with lld where the compiler can
# use it (a few times faster than ld.bfd); the module keeps the default linker.
test_linker=-DMIRALOTEN_TEST_LINKER=lld

# The test requirements install beside the Release build and its unit tests,
# which need none of them (a core the build leaves idle at its ends does the
# install); the Python tests wait for it, and a failed install ends the run
# there, with pip's own message.
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore
python3 -m pip install -q -r requirements-test.txt >"$pip_log" 2>&1 &
pip_pid=$!

stage "Release build: engine, module, unit tests, test hooks, boundary probe"
# The unit tests at -Og: a seventh less compile than -O1, and they run as fast.
# Only unit-test batches may fall back to file by file: `pip install .` below
# builds these same engine batches.
# Unit-test batches of 8 keep a many-core machine busy; on up to four cores
# there are batches enough at 16, which compile a fifth less (the sanitizer
# builds' size: the same batches, so no new name clashes).
release_test_batch=8
[ "$jobs" -gt 4 ] || release_test_batch=16
configure build-tests "Release configure" -DCMAKE_BUILD_TYPE=Release -DMIRALOTEN_BUILD_PYTHON=ON \
  -DMIRALOTEN_BUILD_TESTS=ON -DMIRALOTEN_TEST_CXX_FLAGS=-Og -DMIRALOTEN_TEST_PCH=ON -DMIRALOTEN_UNITY=ON \
  -DMIRALOTEN_TEST_UNITY=ON "-DMIRALOTEN_TEST_UNITY_BATCH=$release_test_batch" "$test_linker" &&
  unity_fallback=tests_ build_unity build-tests "Release build"
build_split build-tests

# The sanitizer builds: unity builds (several sources per compile), the
# engine at -O1 (-Og under ThreadSanitizer, below) and the tests at -O0, with
# line tables for the reports and the engine's precompiled header. An -O0
# engine overflowed the stack of the deep-nesting tests under
# AddressSanitizer (red zones around every local), its fuzz targets ran a
# third of the inputs, and under ThreadSanitizer it saved no measurable
# compile but cost the tests three fifths more time.
# Their test compiles are mostly instrumented code generation, which each
# batch does again for every inline function and template it uses: test
# batches of 16 instead of the Release build's 8 take a fifth less compile.
san_pid=""
if [ "${MIRALOTEN_SKIP_SANITIZERS:-0}" != "1" ]; then
  san_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DMIRALOTEN_OPT_FLAGS=-O1 -g1" -DMIRALOTEN_CORE_PCH=ON
    -DMIRALOTEN_UNITY=ON -DMIRALOTEN_TEST_UNITY=ON -DMIRALOTEN_TEST_UNITY_BATCH=16
    -DMIRALOTEN_BUILD_PYTHON=OFF -DMIRALOTEN_BUILD_TESTS=ON -DMIRALOTEN_BUILD_HOOKS=OFF
    -DMIRALOTEN_TEST_PCH=ON "-DMIRALOTEN_TEST_CXX_FLAGS=-O0" "$test_linker")
  # Coverage-guided fuzzing needs clang's libFuzzer; without it the g++ build
  # gives the fuzz targets with the mutation driver.
  libfuzzer=0
  probe=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1 && libfuzzer=1
  # Stack-use-after-return checks: clang compiles them into every function
  # with locals, to be switched on at run time, and its runtime here leaves
  # them off (as do the ASAN_OPTIONS below). Where that is so, the code is not
  # compiled at all: about 7% of the engine's compile, and no check that runs.
  asan_uar=()
  if [ $libfuzzer = 1 ] && ASAN_OPTIONS=help=1 timeout 60 "$probe/p" -runs=0 2>&1 | grep -A1 'detect_stack_use_after_return$' |
       grep -q 'Current Value: false'; then
    asan_uar=(-DCMAKE_CXX_FLAGS=-fsanitize-address-use-after-return=never)
  fi
  rm -rf "$probe"
  if [ $libfuzzer = 1 ]; then
    # One clang build serves three ends: the engine and its tests compile with
    # clang, the unit tests run under the sanitizers, and the libFuzzer targets
    # link the same engine objects.
    san_what="clang build under AddressSanitizer and UndefinedBehaviorSanitizer: unit tests and fuzz targets"
    fuzz_dir=build-fuzz
    san_args=(-DCMAKE_CXX_COMPILER=clang++ -DMIRALOTEN_BUILD_FUZZ=ON -DMIRALOTEN_FUZZ_ENGINE=libfuzzer
      -DMIRALOTEN_SANITIZE=address,undefined "${asan_uar[@]}")
  else
    san_what="build under AddressSanitizer and UndefinedBehaviorSanitizer: unit tests and fuzz targets (clang with libFuzzer not found)"
    fuzz_dir=build-asan
    san_args=(-DMIRALOTEN_BUILD_FUZZ=ON -DMIRALOTEN_SANITIZE=address,undefined)
  fi
  # The build starts now and compiles beside the Release unit tests, the
  # Python tests and `pip install .` at the lowest priority: it takes only
  # the CPU they leave idle (pytest's workers wait on subprocesses, and on the
  # last slow tests), and gets its normal priority back once they are done.
  # Its output is kept for its own stage below.
  mkdir -p "$fuzz_dir"
  san_mark=$(cat "$fuzz_dir/.ninja_log" 2>/dev/null | wc -l)
  rm -f "$fuzz_dir/failed-stages"
  san_start=$SECONDS
  (
    renice -n 19 -p "$BASHPID" >/dev/null 2>&1
    failed=()
    configure "$fuzz_dir" "sanitizer configure" "${san_flags[@]}" "${san_args[@]}" &&
      build_unity "$fuzz_dir" "sanitizer build"
    printf '%s\n' "${failed[@]}" >"$fuzz_dir/failed-stages"
  ) >"$fuzz_dir/stage.log" 2>&1 &
  san_pid=$!
fi

stage "C++ unit tests"; stage_scales=1
# With a preload library that marks each thread a test starts, so that this
# run's log names the tests that start threads: the ThreadSanitizer stage
# builds and runs the sources that hold them. ctest's verbose log goes to
# build-tests/ctest.log; its summary lines come here, and a failed test's
# output with the rerun below.
thread_tests=""
thread_filter=""
if "$CXX" -O1 -shared -fPIC scripts/thread_starts.cpp -o build-tests/libthread_starts.so -ldl >build-tests/thread-starts.log 2>&1; then
  (cd build-tests && LD_PRELOAD="$root/build-tests/libthread_starts.so" ctest -j "$jobs" -V >ctest.log 2>&1)
  rc=$?
  grep -E '^ *[0-9]+/[0-9]+ Test +#|tests passed|tests failed|^Total Test time|^The following tests|^[[:space:]]+[0-9]+ - ' build-tests/ctest.log
  if [ $rc -ne 0 ]; then
    (cd build-tests && ctest --rerun-failed --output-on-failure)
    failed+=("ctest")
  fi
  thread_tests=$(python3 scripts/thread_tests.py build-tests/ctest.log tests/unit) || thread_tests=""
  thread_filter=$(python3 scripts/thread_tests.py --filter build-tests/ctest.log tests/unit) || thread_filter=""
else
  cat build-tests/thread-starts.log
  (cd build-tests && ctest -j "$jobs" --output-on-failure) || failed+=("ctest")
fi

# The ThreadSanitizer build of the tests that start threads (found above)
# starts now too, at the lowest priority beside the sanitizer build: it takes
# the CPU that pytest's waits, the sanitizer unit tests' last tests and the
# fuzz targets' starts leave idle, and gets its normal priority back in its
# own stage below. Without the list (the Release run did not get that far),
# every unit test.
# Engine folders none of those tests link can be left out of this build
# (tsan_skip). When a test then needs one (a link error: an undefined symbol),
# the build says so and compiles the whole engine instead; take the folder off
# the list. Empty now: the compiled-document and batch workers' tests link the
# engine folder, which reaches every other one.
tsan_pid=""
if [ -n "$san_pid" ]; then
  tsan_skip=""
  mkdir -p build-tsan
  tsan_mark=$(cat build-tsan/.ninja_log 2>/dev/null | wc -l)
  rm -f build-tsan/failed-stages
  tsan_start=$SECONDS
  (
    renice -n 19 -p "$BASHPID" >/dev/null 2>&1
    failed=()
    # The engine at -Og rather than -O1: g++ compiles it a tenth to a fifth
    # faster under ThreadSanitizer, for the same checks.
    if configure build-tsan "ThreadSanitizer configure" "${san_flags[@]}" "-DMIRALOTEN_OPT_FLAGS=-Og -g1" -DMIRALOTEN_SANITIZE=thread \
         "-DMIRALOTEN_CORE_SKIP_FOLDERS=$tsan_skip" "-DMIRALOTEN_TEST_SOURCES=$thread_tests"; then
      if ! CCACHE_STATSLOG="$root/build-tsan/ccache-stats.log" cmake --build build-tsan -j "$jobs" -- -k 0 \
             >build-tsan/build.log 2>&1 &&
         [ -n "$tsan_skip" ] && grep -q 'undefined symbol' build-tsan/build.log; then
        echo "warning: the tests that start threads link engine folders left out of this build ($tsan_skip):"
        grep -m 5 'undefined symbol' build-tsan/build.log
        echo "  the whole engine is built; take those folders off tsan_skip in scripts/test.sh"
        configure build-tsan "ThreadSanitizer configure" "-DMIRALOTEN_CORE_SKIP_FOLDERS="
      fi
      build_unity build-tsan "ThreadSanitizer build"
    fi
    printf '%s\n' "${failed[@]}" >build-tsan/failed-stages
  ) >build-tsan/stage.log 2>&1 &
  tsan_pid=$!
fi

stage "pip install test requirements (started beside the Release build)"
if ! wait "$pip_pid"; then
  cat "$pip_log"
  echo "pip install -r requirements-test.txt failed (see pip's message above)" >&2
  exit 1
fi
cat "$pip_log"

stage "Python tests"; stage_scales=1
MIRALOTEN_MODULE_DIR="$root/build-tests" python3 -m pytest -q -n "$jobs" tests/python -p no:cacheprovider
rc=$?
[ $rc -eq 0 ] || [ $rc -eq 5 ] || failed+=("pytest")

stage "pip install . (the Quick start's install, from the Release build's objects in ccache)"
# build-module sits as deep as build-tests: ccache rewrites paths relative to
# the build folder, and equal depths give equal compile commands.
if python3 -m pip install -q --config-settings build-dir=build-module . >build-tests/pip-install.log 2>&1 &&
   (cd / && python3 -c "import _miraloten; _miraloten._dispatch(None, 'pdf_profile_catalog', [])"); then
  :
else
  tail -n 60 build-tests/pip-install.log
  failed+=("pip install .")
fi

if [ -n "$san_pid" ]; then
  stage "$san_what (the rest of it: it started beside the tests above)"
  # Back to normal priority, with the compiles it runs; where that is not
  # allowed (not root) it goes on as it is, on a machine now otherwise idle.
  renice_tree 0 "$san_pid"
  wait "$san_pid"
  cat "$fuzz_dir/stage.log"
  if [ -f "$fuzz_dir/failed-stages" ]; then
    while IFS= read -r what; do [ -z "$what" ] || failed+=("$what"); done <"$fuzz_dir/failed-stages"
  else
    failed+=("sanitizer build")
  fi
  ninja_log_mark=$san_mark
  build_split "$fuzz_dir"
  stage_span=$((SECONDS - san_start))
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

  stage "C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"; stage_scales=1
  seed_test_costs "$fuzz_dir"
  (cd "$fuzz_dir" && ctest -j "$jobs" --output-on-failure) || failed+=("ctest under sanitizers")

  # By default the stage takes about two minutes of wall time whatever the
  # machine: 120 s x nproc shared out over the targets, from 5 s (on 2 cores)
  # up to 15 s each.
  if [ -z "$fuzz_seconds" ]; then
    count=$(find "$fuzz_dir" -maxdepth 1 -name 'fuzz_*' -type l | wc -l)
    fuzz_seconds=$((120 * jobs / (count > 0 ? count : 1)))
    [ "$fuzz_seconds" -ge 5 ] || fuzz_seconds=5
    [ "$fuzz_seconds" -le 15 ] || fuzz_seconds=15
  fi
  # Two rounds share that budget (fuzz_seconds per target): the first gives
  # every target half of its time (at least a second); the rest goes, in equal
  # parts, to the targets that have not yet run a thousand inputs (those that
  # parse whole documents and render them), or to every target when all have.
  # The second round goes on from the corpus the first grew.
  first_seconds=$((fuzz_seconds / 2 > 1 ? fuzz_seconds / 2 : 1))
  stage "fuzz targets, $jobs at a time: ${first_seconds} s each, then the rest of ${fuzz_seconds} s a target for the slow ones"
  names=()
  for bin in "$fuzz_dir"/fuzz_*; do
    [ -x "$bin" ] && names+=("$(basename "$bin")")
  done
  # Runs one round: each target for its seconds (the file SECONDS_OF names
  # them, "name seconds" a line), nproc at a time, each on a core of its own.
  fuzz_round() {  # fuzz_round ROUND SECONDS_OF
    local round=$1 seconds_of=$2 name secs log pid n
    local pids=()
    while read -r name secs; do
      # Counts the fuzz runs alone: the ThreadSanitizer build runs beside them.
      while :; do
        n=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && n=$((n + 1)); done
        [ "$n" -ge "$jobs" ] || break
        wait -n
      done
      log="$fuzz_dir/$name.$round.log"
      rm -f "$log.rc"
      if [ $libfuzzer = 1 ]; then
        # libFuzzer adds what it finds to its corpus: a scratch copy of the
        # seeds, made for the first round and grown by both. It stops once the
        # whole seconds since its start exceed -max_total_time, a second past
        # it: one less gives the time asked for.
        scratch="$fuzz_dir/fuzz-run/${name#fuzz_}"
        if [ "$round" = 1 ]; then
          rm -rf "$scratch" && mkdir -p "$scratch/corpus"
          cp -R "tests/fuzz/corpus/${name#fuzz_}/." "$scratch/corpus/" 2>/dev/null
        fi
        ( "$fuzz_dir/$name" -max_total_time=$((secs > 1 ? secs - 1 : 1)) -timeout=60 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$scratch/" "$scratch/corpus" </dev/null >"$log" 2>&1
          echo $? >"$log.rc" ) &
      else
        ( "$fuzz_dir/$name" "$secs" "tests/fuzz/corpus/${name#fuzz_}" </dev/null >"$log" 2>&1; echo $? >"$log.rc" ) &
      fi
      pids+=($!)
    done <"$seconds_of"
    [ ${#pids[@]} -eq 0 ] || wait "${pids[@]}"
  }
  # The inputs a round ran: libFuzzer's final stats, or the driver's summary.
  fuzz_runs() {  # fuzz_runs LOG
    sed -n 's/^stat::number_of_executed_units: *//p; s/^.*: \([0-9]*\) runs in .*/\1/p' "$1" 2>/dev/null | tail -n 1
  }
  plan="$fuzz_dir/fuzz-plan"
  for name in "${names[@]}"; do echo "$name $first_seconds"; done >"$plan.1"
  fuzz_round 1 "$plan.1"
  # The second round: the time left of the budget, over the slow targets.
  rest=$(( ${#names[@]} * (fuzz_seconds - first_seconds) ))
  slow=()
  for name in "${names[@]}"; do
    [ "$(cat "$fuzz_dir/$name.1.log.rc" 2>/dev/null)" = "0" ] || continue
    runs=$(fuzz_runs "$fuzz_dir/$name.1.log")
    [ "${runs:-0}" -ge 1000 ] || slow+=("$name")
  done
  second=("${slow[@]}")
  if [ ${#second[@]} -eq 0 ]; then
    for name in "${names[@]}"; do
      [ "$(cat "$fuzz_dir/$name.1.log.rc" 2>/dev/null)" = "0" ] && second+=("$name")
    done
  fi
  : >"$plan.2"
  if [ "$rest" -gt 0 ] && [ ${#second[@]} -gt 0 ]; then
    share=$((rest / ${#second[@]}))
    [ "$share" -ge 1 ] || share=1
    for name in "${second[@]}"; do echo "$name $share"; done >"$plan.2"
    echo "slow targets (under 1000 inputs in the first round): ${#slow[@]};" \
      "second round: $share s each for ${#second[@]} targets"
  fi
  fuzz_round 2 "$plan.2"
  for name in "${names[@]}"; do
    ok=1
    secs=0
    for round in 1 2; do
      log="$fuzz_dir/$name.$round.log"
      s=$(awk -v n="$name" '$1 == n { print $2 }' "$plan.$round")
      [ -n "$s" ] || continue
      secs=$((secs + s))
      if [ "$(cat "$log.rc" 2>/dev/null)" != "0" ]; then
        tail -n 40 "$log"
        ok=0
      fi
    done
    if [ $ok = 0 ]; then
      failed+=("$name")
      continue
    fi
    if [ $libfuzzer = 1 ]; then
      # Inputs run over both rounds; what the last one found and reached.
      runs=0
      for round in 1 2; do
        [ -f "$fuzz_dir/$name.$round.log.rc" ] && [ -n "$(awk -v n="$name" '$1 == n' "$plan.$round")" ] &&
          runs=$((runs + $(fuzz_runs "$fuzz_dir/$name.$round.log")))
      done
      last=1
      [ -n "$(awk -v n="$name" '$1 == n' "$plan.2")" ] && last=2
      awk -v name="$name" -v runs="$runs" -v secs="$secs" -F': *' '
        /^stat::new_units_added/ { added = $NF }
        /^stat::peak_rss_mb/ { rss = $NF }
        / DONE / { cov = $0; sub(/^.*DONE +/, "", cov) }
        END { printf "%s: %s executions in %s s (%d/s), %s new inputs in the last round, peak RSS %s MB; %s\n",
                name, runs, secs, runs / secs, added, rss, cov }' "$fuzz_dir/$name.$last.log"
    else
      for round in 1 2; do
        [ -n "$(awk -v n="$name" '$1 == n' "$plan.$round")" ] && tail -n 1 "$fuzz_dir/$name.$round.log"
      done
    fi
  done
  # In CI the sanitizer build (about 3.5 GB of binaries) is not needed past
  # this point: free the disk.
  if [ "${CI:-}" = "true" ]; then rm -rf "$fuzz_dir"; fi

  # The tests that start threads, found by the Release run of the unit tests
  # (the parallel map, parallel deflate, threaded JPEG reconstruction, parallel
  # page encoding, the shared debug log, compiled-document workers, parallel
  # layout and painting, ...): this build compiles their sources alone and runs
  # those tests (a GoogleTest filter). The others run under AddressSanitizer and
  # UndefinedBehaviorSanitizer and in Release already. It started after the
  # Release unit tests, beside the stages above.
  stage "ThreadSanitizer build: the unit tests that start threads (the rest of it: it started beside the stages above)"
  if [ -n "$thread_tests" ]; then
    echo "sources whose tests start threads: ${thread_tests//;/ }"
    echo "tests that start threads: $(echo "$thread_filter" | tr ':' '\n' | wc -l)"
  else
    echo "no list of the tests that start threads: every unit test is built"
  fi
  renice_tree 0 "$tsan_pid"
  wait "$tsan_pid"
  cat build-tsan/stage.log
  if [ -f build-tsan/failed-stages ]; then
    while IFS= read -r what; do [ -z "$what" ] || failed+=("$what"); done <build-tsan/failed-stages
  else
    failed+=("ThreadSanitizer build")
  fi
  ninja_log_mark=$tsan_mark
  build_split build-tsan
  stage_span=$((SECONDS - tsan_start))
  stage "unit tests that start threads, under ThreadSanitizer"; stage_scales=1
  seed_test_costs build-tsan
  tsan_env=(TSAN_OPTIONS=halt_on_error=1)
  [ -z "$thread_filter" ] || tsan_env+=("GTEST_FILTER=$thread_filter")
  (cd build-tsan && env "${tsan_env[@]}" ctest -j "$jobs" --output-on-failure) ||
    failed+=("ctest under ThreadSanitizer")
fi
end_stage

echo
total=$((SECONDS - start))
echo "=== [$total s] done; stages:"
printf '%s\n' "${summary[@]}"
# What the same run would take with twice the code, from this run's parts:
# the engine's compiles doubled, or the builds and test runs doubled whole
# (the engine and its tests); the rest (installs, the fuzz budget) is fixed.
echo "projection: engine doubled $(((total + engine_wall) / 60)) min ($((total + engine_wall)) s);" \
  "engine and tests doubled $(((total + scaling_wall) / 60)) min ($((total + scaling_wall)) s)"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED stages: ${failed[*]}"
  exit 1
fi
echo "all stages passed"
