#!/usr/bin/env bash
# The main job: install what is missing, build, and run an example model through the class
# registry; its pictures and tables go to build/out/. With arguments, runs
# build/bin/tolmaro-run with them instead, in the caller's working directory, so that
# relative model and output paths mean what they say (tolmaro-run --help lists its options).
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh
export TOLMARO_REGISTRY=${TOLMARO_REGISTRY:-$root/build/registry.ini}
if [ $# -gt 0 ]; then
  cd "$caller"
  exec "$root/build/bin/tolmaro-run" "$@"
fi
model=examples/lag.xml
out=build/out/lag
./build/bin/tolmaro-run "$model" -o "$out" --print 4
echo "Outputs of $model are in $out/:"
for f in "$out"/*; do echo "  $f"; done
