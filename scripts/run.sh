#!/usr/bin/env bash
# Set-up, build, then the demo: a short clip streamed from a loopback seeder inside Rillow and
# played in a player window when there is a display, by the headless player otherwise (no
# configuration, nothing beyond 127.0.0.1).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RILLOW_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/app/rillow" --demo "$@"
fi
exec "$build/app/rillow" --headless --demo "$@"
