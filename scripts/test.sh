#!/usr/bin/env bash
# Every test: install what is missing, build, run the C++ tests and the Python tests, then
# the C++ tests again in a debug build with AddressSanitizer and UndefinedBehaviorSanitizer,
# and the threaded tests (kernel object, servers, thread primitives, the display thread, Python host) in a build
# with ThreadSanitizer that makes only their programs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh
# The on-screen tests start an Xvfb of their own and drive it with xdotool; they skip with a
# message where these cannot be installed.
screen_tools=()
for p in xvfb xdotool; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || screen_tools+=("$p")
done
if [ ${#screen_tools[@]} -gt 0 ]; then
  echo "Installing for the on-screen tests: ${screen_tools[*]}"
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${screen_tools[@]}" >/dev/null; } || echo "could not install ${screen_tools[*]}: the on-screen tests skip"
fi
ctest --test-dir build --output-on-failure -j "$jobs"

if [ -d tests/host/python ] && [ -f build/python/tolmaro.env ]; then
  # shellcheck disable=SC1091
  (source build/python/tolmaro.env && /usr/bin/python3 -m pytest -q tests/host/python)
fi

BUILD_DIR=build-asan CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Debug -DTOLMARO_SANITIZE=ON -DTOLMARO_BENCH=OFF -DTOLMARO_PYTHON=OFF" \
  bash scripts/setup.sh
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# ThreadSanitizer: only the programs whose tests run threads.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLMARO_SANITIZE_THREAD=ON \
  -DTOLMARO_BENCH=OFF >/dev/null
cmake --build build-tsan --target kernel_tests viz_tests platform_tests tolmaro_python display_tests
threaded='^((Kernel[A-Za-z]*|StageSequence|StateGate|OscillografThreads|MeterTest|Registries|TurnLock|WakeSignal|SuspendedThread|Messages|Paint|CalcTest|Apartments|Proxies|Activation|KeyChars)\.|display_on_xvfb$)'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R "$threaded"
if [ -f build-tsan/python/tolmaro.env ]; then
  # The interpreter itself is not instrumented: the run-time library is preloaded into it.
  # shellcheck disable=SC1091
  (source build-tsan/python/tolmaro.env &&
    LD_PRELOAD="$(g++ -print-file-name=libtsan.so)" TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
      /usr/bin/python3 -m pytest -q --capture=sys -p no:cacheprovider tests/host/python/test_handlers.py \
      tests/host/python/test_shutdown.py tests/host/python/test_cycles.py)
fi
