#!/usr/bin/env bash
# Set-up, build, then the demo: a short clip streamed from a loopback seeder inside Rillow and
# played by the headless player (no display, no configuration, nothing beyond 127.0.0.1).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RILLOW_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
exec "$build/app/rillow" --headless --demo "$@"
