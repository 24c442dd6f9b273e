#!/bin/sh
# Starts the Windows dialog under Wine on a virtual display, from the repository
# root so that it loads the bundled Data. Passes when its window appears with
# its title and, closed with Escape ("Quit"), the program exits with 0: a Data
# folder that fails to load ends it with 1. With a second argument the window
# is saved there as a picture first.
#   tools/test-windows-dialog.sh ARDENMERE_EXE [PICTURE.png]
# The Wine prefix is WINEPREFIX, or "wine-start" in the build tree of
# ARDENMERE_EXE (see tools/wine-display.sh).
set -e
exe=$(realpath "$1")
picture=""
[ -n "$2" ] && picture=$(realpath -m "$2")
cd "$(dirname "$0")/.."
export WINEPREFIX="${WINEPREFIX:-$(dirname "$(dirname "$exe")")/wine-start}"
export ARDENMERE_EXE="$exe" ARDENMERE_PICTURE="$picture"

tools/wine-display.sh sh -c '
    wine "$ARDENMERE_EXE" &
    program=$!
    window=$(tools/await-dialog.sh) || exit 1
    echo "test-windows-dialog: the dialog window is up"
    # Give the window a moment to paint the loading lines.
    sleep 2
    if [ -n "$ARDENMERE_PICTURE" ]; then
        import -window "$window" "$ARDENMERE_PICTURE"
        echo "test-windows-dialog: $ARDENMERE_PICTURE written"
    fi
    xdotool windowfocus --sync "$window" key Escape
    status=0
    wait $program || status=$?
    if [ "$status" -ne 0 ]; then
        echo "test-windows-dialog: the program exited with $status" >&2
        exit 1
    fi
    echo "test-windows-dialog: closed with Escape, exit status 0"
'
