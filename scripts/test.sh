#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test:
# brief fuzz runs (clang), the suite under ASan+UBSan, the threaded tests under TSan, the suite on a plain
# build, then the install and package check.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
bash scripts/format.sh --check

jobs=$(nproc)
fuzz_seconds=${SKW_FUZZ_SECONDS:-10}

cmake -S . -B build/fuzz -G Ninja -DSKW_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j "$jobs"
shopt -s nullglob
for f in build/fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=$(mktemp -d)
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "fuzz: $name for ${fuzz_seconds}s"
  "$f" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1 \
    || { tail -n 50 "build/fuzz/$name.log"; exit 1; }
  rm -rf "$corpus"
done

cmake -S . -B build/asan -G Ninja -DSKW_SANITIZE=ON -DSKW_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600

# Races: the libraries and the test programs that run threads, under ThreadSanitizer.
tsan_tests=()
for src in tests/core/base/Thread_test.cpp tests/core/discovery/{ThreadPool,DHCP,Discovery,NetId}_test.cpp \
  tests/core/mail/Email_test.cpp tests/app/desktop/SweepLive_test.cpp tests/app/windows/OnlineUpdate_test.cpp; do
  [ -f "$src" ] || { echo "tsan: no test source $src"; exit 1; }
  name=${src#tests/}
  name=${name%.cpp}
  tsan_tests+=("${name//\//_}")
done
cmake -S . -B build/tsan -G Ninja -DSKW_TSAN=ON -DSKW_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target "${tsan_tests[@]}"
for t in "${tsan_tests[@]}"; do
  echo "tsan: $t"
  TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    "build/tsan/tests/$t" --gtest_brief=1 >"build/tsan/$t.log" 2>&1 || { tail -n 80 "build/tsan/$t.log"; exit 1; }
done

cmake -S . -B build/release -G Ninja >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 600
bash scripts/package-check.sh build/release
