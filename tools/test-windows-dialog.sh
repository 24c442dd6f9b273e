#!/bin/sh
# Starts the Windows dialog under Wine on a virtual display, from the repository
# root so that it loads the bundled Data. Passes when its window appears with
# its title and, closed with Escape ("Quit"), the program exits with 0: a Data
# folder that fails to load ends it with 1. With a second argument the window
# is saved there as a picture first.
#   tools/test-windows-dialog.sh ARDENMERE_EXE [PICTURE.png]
# The Wine prefix is WINEPREFIX, or "wine" in the build tree of ARDENMERE_EXE.
set -e
cd "$(dirname "$0")/.."
exe=$(realpath "$1")
picture=""
[ -n "$2" ] && picture=$(realpath -m "$2")
export WINEPREFIX="${WINEPREFIX:-$(dirname "$(dirname "$exe")")/wine}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export ARDENMERE_EXE="$exe" ARDENMERE_PICTURE="$picture"

xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    # Without a window manager Wine draws the title bar itself.
    wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null
    wine "$ARDENMERE_EXE" &
    program=$!
    title="Ardenmere  -  File converter"
    # The dialog, or the message box ("Ardenmere") of a failed start.
    window=$(timeout 120 xdotool search --sync --onlyvisible --name "^Ardenmere" | head -n 1)
    shown=""
    [ -n "$window" ] && shown=$(xdotool getwindowname "$window")
    if [ "$shown" != "$title" ]; then
        echo "test-windows-dialog: no window titled \"$title\" appeared${shown:+, but \"$shown\"}" >&2
        wineserver -k
        exit 1
    fi
    echo "test-windows-dialog: window \"$shown\" is up"
    # The loading lines are in the list once the buttons take keys; give the
    # window a moment to paint them.
    sleep 2
    if [ -n "$ARDENMERE_PICTURE" ]; then
        import -window "$window" "$ARDENMERE_PICTURE"
        echo "test-windows-dialog: $ARDENMERE_PICTURE written"
    fi
    xdotool windowfocus --sync "$window" key Escape
    status=0
    wait $program || status=$?
    wineserver -w
    if [ "$status" -ne 0 ]; then
        echo "test-windows-dialog: the program exited with $status" >&2
        exit 1
    fi
    echo "test-windows-dialog: closed with Escape, exit status 0"
'
