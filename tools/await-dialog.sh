#!/bin/sh
# On the current display, waits for the dialog's window and prints its id. When
# none appears, or another one does (the message box "Ardenmere" of a failed
# start), it says so, ends the Wine server and fails.
title="Ardenmere  -  File converter"
window=$(timeout 120 xdotool search --sync --onlyvisible --name "^Ardenmere" | head -n 1)
shown=""
[ -n "$window" ] && shown=$(xdotool getwindowname "$window")
if [ "$shown" != "$title" ]; then
    echo "no window titled \"$title\" appeared${shown:+, but \"$shown\"}" >&2
    wineserver -k
    exit 1
fi
echo "$window"
