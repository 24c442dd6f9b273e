#!/bin/sh
# Runs a program on the current display under a window manager (metacity) when
# one is installed, as on a player's desktop, and tells it so in
# ARDENMERE_WINDOW_MANAGER; without one it runs the program as it is.
#   tools/window-manager.sh PROGRAM [ARGUMENT...]
wm=""
if command -v metacity >/dev/null; then
    metacity --sm-disable >/dev/null 2>&1 &
    wm=$!
    # Until it has taken the screen.
    sleep 1
    export ARDENMERE_WINDOW_MANAGER=metacity
fi
status=0
"$@" || status=$?
[ -n "$wm" ] && kill "$wm" 2>/dev/null
exit $status
