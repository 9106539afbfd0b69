#!/usr/bin/env bash
# The main job: install what is missing, build, and run the kernel through the class registry.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export TOLMARO_REGISTRY=${TOLMARO_REGISTRY:-$PWD/build/registry.ini}
./build/bin/tolmaro-run "$@"
