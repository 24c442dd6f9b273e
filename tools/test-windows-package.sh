#!/bin/bash
# Builds the Windows zip (make windows-package) and tests it: its file list
# against tests/package/windows-files.txt, the DLLs its programs import (only
# those of Windows itself, so that they run on a plain machine), and, unpacked,
# the command line on the sample under Wine, in the way the read-me tells,
# against the expected status lines and save.
#
# WINDOWS_DIR names the Windows build folder (default build-windows).
set -euo pipefail

test_name=test-windows-package
. "$(dirname "$0")/package-test-lib.sh"
windir=$(build_folder "${WINDOWS_DIR:-build-windows}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make -C "$root" windows-package WINDOWS_DIR="$windir"
zip=$(ls "$windir"/ardenmere-*-windows.zip)
note "zip $zip, $(stat -c %s "$zip") bytes"

unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort >"$work/files"
LC_ALL=C sort "$root/tests/package/windows-files.txt" >"$work/files.expected"
diff -u "$work/files.expected" "$work/files" || fail "the zip's files differ from tests/package/windows-files.txt"

unzip -q "$zip" -d "$work"
folder="$work/$(basename "$zip" .zip)"

# DLLs that come with every Windows; anything else (the MinGW runtime above
# all) would have to be shipped.
system_dlls="advapi32.dll comctl32.dll comdlg32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll
    oleacc.dll oleaut32.dll rpcrt4.dll shell32.dll shlwapi.dll user32.dll uxtheme.dll
    version.dll winmm.dll winspool.drv ws2_32.dll winhttp.dll"
for program in ardenmere.exe ardenmere-cli.exe; do
    x86_64-w64-mingw32-objdump -p "$folder/$program" | sed -n 's/^[[:space:]]*DLL Name: //p' |
        tr '[:upper:]' '[:lower:]' >"$work/dlls"
    [ -s "$work/dlls" ] || fail "$program imports no DLL at all"
    while read -r dll; do
        case " $(echo $system_dlls) " in
        *" $dll "*) ;;
        *) fail "$program needs $dll, which Windows does not have" ;;
        esac
    done <"$work/dlls"
done
note "both programs import only DLLs of Windows itself"

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${WINEPREFIX:-$windir/wine}"
(cd "$folder" && wine ardenmere-cli.exe 'examples\sample.rvg' out.rvg >"$work/stdout" 2>"$work/stderr") ||
    fail "ardenmere-cli.exe exited with $? on the sample"
cmp -s "$root/tests/app/expected/sample.stderr" "$work/stderr" ||
    fail "standard error was not what the sample leaves out: $(cat "$work/stderr")"
sed -e 's|Data/|Data\\|' -e 's|^Loading sample.rvg|Loading examples\\sample.rvg|' \
    "$root/tests/app/expected/sample.stdout" >"$work/stdout.expected"
diff -u "$work/stdout.expected" "$work/stdout" || fail "the status lines differ"
{
    printf '#out.rvg\n'
    tail -n +2 "$root/tests/app/expected/sample_pop.rvg"
} >"$work/out.expected"
cmp "$work/out.expected" "$folder/out.rvg" || fail "the converted sample differs from tests/app/expected/sample_pop.rvg"
note "the unpacked command line converts the sample as expected"
