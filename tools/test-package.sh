#!/bin/bash
# Builds the Debian package (make package) and tests it: Debian's package
# checker, its file list against tests/package/files.txt, its documentation,
# desktop entry, file type, AppStream metadata and manual pages, the libraries
# its programs link against its Depends line, and the installed command line on
# the installed sample against the build tree's own result.
#
# As root it installs the package with apt-get, as CI does, and removes it at the
# end unless it was installed before. Otherwise it unpacks the package into a
# temporary root and runs the programs there.
#
# PACKAGE_DIR names the package's build folder (default build-package).
set -euo pipefail

test_name=test-package
. "$(dirname "$0")/package-test-lib.sh"
pkgdir=$(build_folder "${PACKAGE_DIR:-build-package}")

work=$(mktemp -d)
installed_here=no
cleanup() {
    if [ "$installed_here" = yes ]; then
        note "removing the package again"
        dpkg --purge ardenmere >/dev/null || echo "test-package: could not remove the package ardenmere" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT

make -C "$root" package PACKAGE_DIR="$pkgdir"

shopt -s nullglob
debs=("$pkgdir"/ardenmere_*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || fail "expected one ardenmere_*.deb in $pkgdir, found ${#debs[@]}"
deb=${debs[0]}
note "package $deb"

# The contents: every file (directories aside), by path.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | LC_ALL=C sort >"$work/files"
LC_ALL=C sort "$root/tests/package/files.txt" >"$work/files.expected"
if ! diff -u "$work/files.expected" "$work/files" >"$work/files.diff"; then
    cat "$work/files.diff" >&2
    fail "the package's files differ from tests/package/files.txt (- expected, + in the package)"
fi

# Debian's package checker finds no error and no warning; what the package
# overrides is justified in app/debian/lintian-overrides.
if ! lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1; then
    cat "$work/lintian" >&2
    fail "lintian finds fault with the package"
fi

depends=$(dpkg-deb -f "$deb" Depends)
note "Depends: $depends"

# Installed the way a user installs it, or unpacked where no root is at hand.
if [ "$(id -u)" -eq 0 ]; then
    if ! dpkg-query -W -f='${Status}' ardenmere 2>/dev/null | grep -q "install ok installed"; then
        installed_here=yes
    fi
    note "installing with apt-get"
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >"$work/apt.log" 2>&1; then
        cat "$work/apt.log" >&2
        fail "apt-get could not install $deb"
    fi
    prefix=
else
    note "not root: unpacking into a temporary root instead of installing"
    dpkg-deb -x "$deb" "$work/root"
    prefix=$work/root
fi
bin=$prefix/usr/bin
share=$prefix/usr/share

# Both programs are there and find every library they link.
for program in ardenmere ardenmere-cli; do
    [ -x "$bin/$program" ] || fail "$bin/$program is not in the package"
    if ldd "$bin/$program" | grep "not found"; then
        fail "$bin/$program links a library that is not installed"
    fi
done

# Every library a program names directly comes from a package in Depends, so
# installing the package on a clean machine brings what the programs need.
owner() {
    local path=$1 twin
    case $path in
    /usr/*) twin=${path#/usr} ;;
    *) twin=/usr$path ;;
    esac
    local candidate found
    for candidate in "$path" "$twin" "$(readlink -f "$path")"; do
        if found=$(dpkg -S "$candidate" 2>/dev/null); then
            echo "${found%%[:,]*}"
            return
        fi
    done
}
for program in ardenmere ardenmere-cli; do
    for library in $(readelf -d "$bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path=$(ldd "$bin/$program" | awk -v lib="$library" '$1 == lib { print $3 }')
        package=$(owner "$path")
        [ -n "$package" ] || fail "no installed package holds $path, which $program needs"
        case ", $depends," in
        *", $package "* | *", $package,"*) ;;
        *) fail "$program needs $library from $package, which Depends leaves out" ;;
        esac
    done
done

# The documentation: the copyright file carries the licence of LICENSE word
# for word, and the changelog's last entry is this package's.
doc=$share/doc/ardenmere
sed -n '/^License: Expat$/,${/^License:/d;s/^ //;s/^\.$//;p}' "$doc/copyright" >"$work/licence"
if ! sed -n '/^Permission/,$p' "$root/LICENSE" | diff -u - "$work/licence" >&2; then
    fail "the copyright file's licence differs from LICENSE (- LICENSE, + copyright)"
fi
gzip -dc "$doc/changelog.Debian.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$(dpkg-deb -f "$deb" Version)" ] ||
    fail "the changelog's last entry is not of version $(dpkg-deb -f "$deb" Version)"

# The menu entry is valid and names what the package installs; it starts the
# dialog on the file it is given, in no folder of its own, since the program
# finds the installed Data from where it is installed.
entry=$share/applications/ardenmere.desktop
if ! desktop-file-validate --no-hints "$entry" >"$work/validate" 2>&1 || [ -s "$work/validate" ]; then
    cat "$work/validate" >&2
    fail "desktop-file-validate finds fault with $entry"
fi
key() { sed -n "s/^$1=//p" "$entry"; }
[ -z "$(key Path)" ] || fail "the desktop entry starts the program in '$(key Path)'; it needs no folder of its own"
exec_line=$(key Exec)
[ -x "$bin/${exec_line%% *}" ] || fail "the desktop entry starts '${exec_line%% *}', which the package does not install"
[ "${exec_line#* }" = %f ] || fail "the desktop entry's Exec '$exec_line' does not take the file opened with it"
for size in 16 32 48; do
    [ -f "$share/icons/hicolor/${size}x${size}/apps/$(key Icon).png" ] ||
        fail "no ${size}x${size} icon named '$(key Icon)'"
done

# The installed sample is of the file type that the package defines and the
# menu entry opens, and "Open with" offers the entry for it. Installed, the
# triggers of the system's packages have brought its caches up to date;
# unpacked, the caches are made here.
if [ -n "$prefix" ]; then
    update-mime-database "$share/mime"
    update-desktop-database "$share/applications"
fi
mkdir "$work/home" "$work/config"
desktop() { XDG_DATA_HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_DIRS=$share:/usr/share PATH=$bin:$PATH "$@"; }
sample=$share/ardenmere/examples/sample.rvg
type=$(desktop gio info -a standard::content-type "$sample" | sed -n 's/^ *standard::content-type: //p')
[ "$type" != text/plain ] || fail "the sample is plain text: the package defines no file type for it"
case ";$(key MimeType)" in
*";$type;"*) ;;
*) fail "the sample is of the type '$type', which the desktop entry's MimeType '$(key MimeType)' leaves out" ;;
esac
desktop gio mime "$type" >"$work/mime"
grep -q "^[[:space:]]$(basename "$entry")\$" "$work/mime" ||
    fail "the programs for $type leave out the desktop entry: $(cat "$work/mime")"

# The AppStream metadata is valid, with the desktop entry and icons it names
# beside it in the package, and names the licence of LICENSE and a screenshot
# of docs/ (its release is checked with the version below).
dpkg-deb -x "$deb" "$work/tree"
if ! appstreamcli validate-tree --no-net "$work/tree" >"$work/appstream" 2>&1; then
    cat "$work/appstream" >&2
    fail "appstreamcli finds fault with the AppStream metadata"
fi
metainfo=$share/metainfo/org.ardenmere.ardenmere.metainfo.xml
element() { sed -n "s|^ *<$1[^>]*>\(.*\)</$1>\$|\1|p" "$metainfo"; }
[ "$(element project_license) License" = "$(head -n 1 "$root/LICENSE")" ] ||
    fail "the AppStream licence '$(element project_license)' is not that of LICENSE"
image=$(element image)
case $image in
*/docs/*) [ -f "$root/docs/${image##*/docs/}" ] || fail "the AppStream screenshot $image is not in docs/" ;;
*) fail "the AppStream screenshot $image is not one of docs/" ;;
esac

# The manual pages render without a warning and are of this version; the
# command line's documents every option its usage lists.
version=$("$bin/ardenmere-cli" --version)
for program in ardenmere ardenmere-cli; do
    gzip -dc "$share/man/man1/$program.1.gz" >"$work/$program.1"
    if ! LC_ALL=C.UTF-8 groff -man -Tascii -ww -z "$work/$program.1" 2>"$work/groff" || [ -s "$work/groff" ]; then
        cat "$work/groff" >&2
        fail "the manual page of $program does not render cleanly"
    fi
    grep -qF "\"$version\"" "$work/$program.1" || fail "the manual page of $program is not the one of $version"
done
[ "$(dpkg-deb -f "$deb" Version)" = "${version#Ardenmere }-1" ] ||
    fail "the package's version $(dpkg-deb -f "$deb" Version) is not that of $version"
release=$(sed -n 's/^ *<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
[ "$release" = "${version#Ardenmere }" ] || fail "the AppStream metadata's last release is '$release', not that of $version"
LC_ALL=C.UTF-8 groff -man -Tascii -P-cbou "$work/ardenmere-cli.1" >"$work/page.txt"
for option in $("$bin/ardenmere-cli" --help | grep -o -- '--[a-z-]*' | sort -u); do
    grep -qF -- "$option" "$work/page.txt" || fail "the manual page leaves out $option"
done

# The installed command line converts the installed sample, from a folder of
# its own, exactly as the build tree's program does.
data=$share/ardenmere/Data
mkdir "$work/run"
status=0
(cd "$work/run" && "$bin/ardenmere-cli" --data "$data" "$sample" out.rvg >"$work/stdout" 2>"$work/stderr") ||
    status=$?
if [ "$status" -ne 0 ]; then
    cat "$work/stdout" "$work/stderr" >&2
    fail "the installed ardenmere-cli exits with $status on the sample"
fi
# Standard error only tells what the sample leaves out.
if ! cmp -s "$root/tests/app/expected/sample.stderr" "$work/stderr"; then
    cat "$work/stderr" >&2
    fail "the installed ardenmere-cli writes other than tests/app/expected/sample.stderr on the sample"
fi
sed -e "s|^Loading Data/|Loading $data/|" -e "s|^Loading sample\.rvg\.\.\.\$|Loading $sample...|" \
    "$root/tests/app/expected/sample.stdout" >"$work/stdout.expected"
if ! diff -u "$work/stdout.expected" "$work/stdout" >"$work/stdout.diff"; then
    cat "$work/stdout.diff" >&2
    fail "the status lines differ from tests/app/expected/sample.stdout (- expected, + installed)"
fi

"$pkgdir/app/ardenmere-cli" --data "$root/Data" "$root/examples/sample.rvg" "$work/reference.rvg" >/dev/null ||
    fail "the build tree's ardenmere-cli does not convert the sample"
[ "$(head -n 1 "$work/run/out.rvg")" = "#out.rvg" ] ||
    fail "the output begins with '$(head -n 1 "$work/run/out.rvg")', not '#out.rvg'"
if ! cmp -s <(tail -n +2 "$work/reference.rvg") <(tail -n +2 "$work/run/out.rvg"); then
    diff -u <(tail -n +2 "$work/reference.rvg") <(tail -n +2 "$work/run/out.rvg") | head -n 40 >&2
    fail "the installed ardenmere-cli writes other bytes than the build tree's (- build tree, + installed)"
fi

note "passed"
