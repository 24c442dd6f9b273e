#!/bin/sh
# Builds wxWidgets for Windows once: static MSW libraries, cross-compiled with
# MinGW-w64 from Debian's own source package, installed into a cache folder
# outside the repository. A later run finds the finished build and reuses it.
# Standard output is the installed prefix and nothing else; progress and
# failures go to standard error.
#   tools/build-wx-windows.sh [CACHE_DIR]
# The cache is ARDENMERE_CACHE, or ~/.cache/ardenmere, unless CACHE_DIR is given.
set -e

cache="${1:-${ARDENMERE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ardenmere}}"
host=x86_64-w64-mingw32
# Only what the dialog uses; Debian's source has no bundled image libraries, so
# SVG (which needs PNG) goes too. zlib is MinGW's own (libz-mingw-w64-dev).
flags="--host=$host --with-msw --disable-shared --disable-debug_flag
    --with-zlib=sys --without-libpng --without-libjpeg --without-libtiff
    --without-liblzma --without-expat --without-regex --without-opengl --disable-svg
    --disable-xrc --disable-html --disable-htmlhelp --disable-stc --disable-webview
    --disable-mediactrl --disable-richtext --disable-aui --disable-propgrid
    --disable-ribbon --disable-debugreport --disable-sound"
flags=$(echo $flags)
prefix="$cache/wx-3.2-msw-static"
stamp="$prefix/ardenmere-build.txt"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$flags" ] && [ -x "$prefix/bin/wx-config" ]; then
    echo "$prefix"
    exit 0
fi

for tool in $host-gcc-posix $host-g++-posix dpkg-source; do
    if ! command -v "$tool" >/dev/null; then
        echo "build-wx-windows: $tool is missing; run tools/install-deps.sh windows" >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ardenmere-wx.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A private apt configuration: source entries for the archives the machine already
# uses, with lists and downloads of its own, so the machine's apt is left untouched.
apt="$work/apt"
mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$file" >"$apt/sources.list.d/$(basename "$file")"
done
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -n -e 's/^deb[[:space:]]/deb-src /p' "$file" >>"$apt/sources.list"
done
touch "$apt/sources.list"
cat >"$apt/apt.conf" <<EOF
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
APT::Sandbox::User "root";
EOF
export APT_CONFIG="$apt/apt.conf"

echo "build-wx-windows: fetching Debian's wxwidgets3.2 source" >&2
# An archive the machine lists without source indexes only warns here; the
# source download below says so if the package is then not found.
apt-get -q update >"$work/apt-update.log" 2>&1 || cat "$work/apt-update.log" >&2
(cd "$work" && apt-get -q source wxwidgets3.2 >"$work/apt-source.log" 2>&1) || {
    cat "$work/apt-source.log" >&2
    echo "build-wx-windows: could not fetch the wxwidgets3.2 source" >&2
    exit 1
}
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'wxwidgets3.2-*' | head -n 1)
[ -n "$source_dir" ] || { echo "build-wx-windows: the source did not unpack" >&2; exit 1; }

echo "build-wx-windows: building $(basename "$source_dir") for $host into $prefix" >&2
rm -rf "$prefix"
mkdir -p "$work/build"
cd "$work/build"
# shellcheck disable=SC2086
"$source_dir/configure" --prefix="$prefix" $flags \
    CC=$host-gcc-posix CXX=$host-g++-posix >"$work/configure.log" 2>&1 || {
    tail -n 40 "$work/configure.log" >&2
    exit 1
}
make -j"$(nproc)" >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
make install >"$work/install.log" 2>&1 || { tail -n 40 "$work/install.log" >&2; exit 1; }
echo "$flags" >"$stamp"
echo "$prefix"
