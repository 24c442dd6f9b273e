#!/bin/sh
# Takes docs/dialog.png, the dialog after converting the bundled sample, and
# docs/dialog-data.png, the dialog after choosing a Data folder of a player's own
# (the bundled one with a country and a province added, as the user guide's
# example has them), on a virtual display. With a window manager installed
# (metacity) the pictures have their frame.
#   tools/take-screenshot.sh BUILD_DIR
set -e
cd "$(dirname "$0")/.."
build="${1:-build}"
cmake --build "$build" --target ardenmere-screenshot
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
# At a path that reads well in the picture.
mydata=/tmp/ardenmere-screenshot/mydata
rm -rf "${mydata%/*}"
mkdir -p "${mydata%/*}"
trap 'rm -rf "${mydata%/*}"' EXIT
cp -r Data "$mydata"
sed -i 's/^    ENG = GBR$/&\n    POR = POR/' "$mydata/Countries.txt"
sed -i '/^province_culture =$/{n;s/^{$/&\n    14 = { culture = portuguese religion = catholic }/}' "$mydata/Cultures.txt"
xvfb-run -a -s "-screen 0 1024x768x24" tools/window-manager.sh sh -c '
    "$0"/tools/ardenmere-screenshot docs/dialog.png &&
    "$0"/tools/ardenmere-screenshot --data-folder "$1" docs/dialog-data.png' "$build" "$mydata"
echo "docs/dialog.png and docs/dialog-data.png written"
