#!/bin/bash
# Builds the Windows installer (make windows-installer) and tests it under Wine
# in a fresh prefix: it asks for no administrator rights; installed silently,
# into the default folder and into one given with /D=, it leaves the files of
# tests/package/windows-files.txt and its uninstaller there, the Start menu
# shortcut and the per-user uninstall key; the installed command line converts
# the sample as expected, and the shortcut starts the dialog in the folder of
# its Data; uninstalled silently, nothing of it is left, and a file of the
# user's in its folder stays.
#
# WINDOWS_DIR names the Windows build folder (default build-windows).
set -euo pipefail

test_name=test-windows-installer
. "$(dirname "$0")/package-test-lib.sh"
windir=$(build_folder "${WINDOWS_DIR:-build-windows}")

work=$(mktemp -d)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$work/prefix
cleanup() {
    [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

make -C "$root" windows-installer WINDOWS_DIR="$windir"
shopt -s nullglob
setups=("$windir"/ardenmere-*-setup.exe)
shopt -u nullglob
[ ${#setups[@]} -eq 1 ] || fail "expected one ardenmere-*-setup.exe in $windir, found ${#setups[@]}"
setup=${setups[0]}
version=$(basename "$setup" -setup.exe)
version=${version#ardenmere-}
note "installer $setup, $(stat -c %s "$setup") bytes"

# Windows starts it without asking for an administrator: its manifest asks to
# run as the user who starts it.
grep -qa 'level="asInvoker"' "$setup" || fail "the installer's manifest asks for more than the user's own rights"

wineboot -i >/dev/null 2>&1
wineserver -w
cp "$setup" "$WINEPREFIX/drive_c/ardenmere-setup.exe"
# A Windows path as the prefix has it, and the same on this side.
windows_env() { wine cmd /c "echo %$1%" | tr -d '\r'; }
unix() { winepath -u "$1" 2>/dev/null; }
shortcut="$(windows_env APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs\\Ardenmere.lnk"
key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Ardenmere'
value() { wine reg query "HKCU\\$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z]* *//p"; }

# What the zip holds, and the uninstaller.
{
    sed 's|^[^/]*/||' "$root/tests/package/windows-files.txt"
    echo uninstall.exe
} | LC_ALL=C sort >"$work/files.expected"
files_in() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }

# The installed dialog, started through the Start menu shortcut, shows its
# window: started elsewhere than beside Data, it would show the message box
# ("Ardenmere") of setup data that failed to load instead.
start_shortcut() {
    timeout 300 "$root/tools/wine-display.sh" sh -c '
        wine start "$1" &
        window=$("$2"/tools/await-dialog.sh) || exit 1
        xdotool windowfocus --sync "$window" key Escape' start-shortcut "$1" "$root"
}

# Each case: the folder the installer is given (none: the default), the one
# it must install into, and whether a file of the user's is put there before
# uninstalling.
default_folder="$(windows_env LOCALAPPDATA)\\Programs\\Ardenmere"
cases=(
    "|$default_folder|no"
    "C:\\Games\\Ardenmere $version|C:\\Games\\Ardenmere $version|yes"
)
for case in "${cases[@]}"; do
    IFS='|' read -r given folder user_file <<<"$case"
    note "installing silently${given:+ with /D=$given}"
    # Through the command prompt, as a script would: /D= takes the rest of
    # the command line, blanks and all, unquoted.
    wine cmd /c "C:\\ardenmere-setup.exe /S${given:+ /D=$given}"
    wineserver -w
    dir=$(unix "$folder")

    [ -d "$dir" ] || fail "nothing was installed in $folder"
    files_in "$dir" >"$work/files"
    diff -u "$work/files.expected" "$work/files" >&2 ||
        fail "the files in $folder differ from tests/package/windows-files.txt and uninstall.exe (- expected, + installed)"
    [ -f "$(unix "$shortcut")" ] || fail "no Start menu shortcut $shortcut"
    [ "$(value DisplayName)" = Ardenmere ] || fail "the uninstall key HKCU\\$key names '$(value DisplayName)'"
    [ "$(value DisplayVersion)" = "$version" ] || fail "the uninstall key gives the version '$(value DisplayVersion)'"
    [ "$(value InstallLocation)" = "$folder" ] || fail "the uninstall key gives the folder '$(value InstallLocation)'"
    [ "$(value UninstallString)" = "\"$folder\\uninstall.exe\"" ] ||
        fail "the uninstall key starts '$(value UninstallString)'"
    ! wine reg query "HKLM\\$key" >/dev/null 2>&1 || fail "the installer wrote the machine's uninstall key HKLM\\$key"

    # The installed command line converts the installed sample from a folder
    # of its own, as the zip's does.
    rm -rf "$work/run" && mkdir "$work/run"
    (cd "$work/run" && wine "$folder\\ardenmere-cli.exe" --data "$folder\\Data" "$folder\\examples\\sample.rvg" out.rvg \
        >"$work/stdout" 2>"$work/stderr") || fail "the installed ardenmere-cli.exe exited with $? on the sample"
    # A server started without a display would keep the dialog's window from it.
    wineserver -w
    cmp -s "$root/tests/app/expected/sample.stderr" "$work/stderr" ||
        fail "standard error was not what the sample leaves out: $(cat "$work/stderr")"
    escaped=${folder//\\/\\\\}
    sed -e "s|^Loading Data/\\(.*\\)|Loading $escaped\\\\Data\\\\\\1|" \
        -e "s|^Loading sample\\.rvg|Loading $escaped\\\\examples\\\\sample.rvg|" \
        "$root/tests/app/expected/sample.stdout" >"$work/stdout.expected"
    diff -u "$work/stdout.expected" "$work/stdout" >&2 || fail "the status lines differ (- expected, + installed)"
    {
        printf '#out.rvg\n'
        tail -n +2 "$root/tests/app/expected/sample_pop.rvg"
    } >"$work/out.expected"
    cmp "$work/out.expected" "$work/run/out.rvg" >&2 ||
        fail "the converted sample differs from tests/app/expected/sample_pop.rvg"

    if [ "$given" = "" ]; then
        start_shortcut "$shortcut" || fail "the Start menu shortcut does not start the dialog beside its Data"
        note "the Start menu shortcut starts the dialog"
    fi
    [ "$user_file" = yes ] && echo "my notes" >"$dir/notes.txt"

    note "uninstalling silently"
    wine "$folder\\uninstall.exe" /S
    # The uninstaller runs on from a copy of itself and ends with the server.
    wineserver -w
    if [ "$user_file" = yes ]; then
        [ -f "$dir/notes.txt" ] || fail "the uninstaller removed a file of the user's, $folder\\notes.txt"
        [ "$(find "$dir" -mindepth 1)" = "$dir/notes.txt" ] ||
            fail "the uninstaller left in $folder: $(find "$dir" -mindepth 1 ! -name notes.txt -printf '%P ')"
    else
        [ ! -e "$dir" ] || fail "the uninstaller left $folder: $(files_in "$dir" | tr '\n' ' ')"
    fi
    [ ! -e "$(unix "$shortcut")" ] || fail "the uninstaller left the Start menu shortcut $shortcut"
    ! wine reg query "HKCU\\$key" >/dev/null 2>&1 || fail "the uninstaller left the uninstall key HKCU\\$key"
    note "installed, used and removed in $folder"
done
note "passed"
