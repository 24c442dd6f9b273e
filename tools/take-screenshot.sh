#!/bin/sh
# Takes docs/dialog.png: the dialog after converting the bundled sample, on a virtual
# display. With a window manager installed (metacity) the picture has its frame.
#   tools/take-screenshot.sh BUILD_DIR
set -e
cd "$(dirname "$0")/.."
build="${1:-build}"
cmake --build "$build" --target ardenmere-screenshot
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    if command -v metacity >/dev/null; then metacity --sm-disable >/dev/null 2>&1 & sleep 1; fi
    "$0"/tools/ardenmere-screenshot docs/dialog.png' "$build"
echo "docs/dialog.png written"
