#!/bin/sh
# Runs a command that starts Windows programs under Wine, on a virtual display
# of its own, and exits with its status once the Wine server of the prefix has
# ended. There is no window manager there, so Wine frames the windows itself,
# which also spares it waiting for one.
#   tools/wine-display.sh COMMAND...
# Wine ties a prefix's server to the display of the program that started it:
# WINEPREFIX must be a prefix that nothing else uses meanwhile.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null
    status=0
    "$@" || status=$?
    wineserver -w
    exit $status' wine-display "$@"
