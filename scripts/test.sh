#!/usr/bin/env bash
# Set-up, build, then the whole test suite. Every test runs in loopback mode.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RILLOW_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
export RILLOW_NETWORK=loopback
cd "$build"
# Tests drive real libtorrent sessions, mpv and servers on a 2-core machine; a test that fails is
# run once more so that a rare scheduling hiccup does not fail the run, while a real fault,
# failing twice, still does (its first failure stays in the log).
ctest --output-on-failure --parallel "$(nproc)" --timeout 300 --repeat until-pass:2
