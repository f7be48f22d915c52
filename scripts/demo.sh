#!/usr/bin/env bash
# The main job end to end on the embedded defaults: install what is missing, build,
# seed the embedded machine, run a real PostScript and PDF job and say where the output is.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build=${QUINTREL_BUILD_DIR:-$top/build}
exec "$top/scripts/demo-run.sh" "$build"
