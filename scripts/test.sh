#!/usr/bin/env bash
# Every test: install what is missing, build, run the C++ tests and the Python tests, then
# the C++ tests again in a debug build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh
ctest --test-dir build --output-on-failure -j "$jobs"

if [ -d tests/host/python ] && [ -f build/python/tolmaro.env ]; then
  # shellcheck disable=SC1091
  source build/python/tolmaro.env
  /usr/bin/python3 -m pytest -q tests/host/python
fi

BUILD_DIR=build-asan CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Debug -DTOLMARO_SANITIZE=ON -DTOLMARO_BENCH=OFF -DTOLMARO_PYTHON=OFF" \
  bash scripts/setup.sh
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
