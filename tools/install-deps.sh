#!/bin/sh
# Installs the Debian packages that building and testing need, when any is missing.
# As root it runs apt-get itself; otherwise it prints the one command to run.
#   tools/install-deps.sh [package | windows | web]
# With "package", what checking the Debian package needs; with "windows", what
# cross-building for Windows, its installer and testing under Wine need; with
# "web", what building the page with Emscripten and testing it in a headless
# browser need.
set -e

PACKAGES="cmake ninja-build g++ make libgtest-dev libbenchmark-dev libwxgtk3.2-dev xvfb xauth metacity valgrind dpkg-dev desktop-file-utils groff-base bindfs"
case $1 in
package)
    PACKAGES="$PACKAGES lintian appstream shared-mime-info libglib2.0-bin"
    ;;
windows)
    PACKAGES="cmake ninja-build make libgtest-dev dpkg-dev g++-mingw-w64-x86-64-posix
        gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
        mingw-w64-x86-64-dev libz-mingw-w64-dev wine wine64 xvfb xauth xdotool imagemagick unzip nsis"
    ;;
web)
    # node-acorn: the linker's JavaScript optimiser needs it; Node.js runs the
    # browser test's driver, and npm installs it (a Node.js of its own may bring
    # npm with it, and Debian's npm would then conflict).
    PACKAGES="cmake ninja-build make emscripten node-acorn nodejs chromium"
    command -v npm >/dev/null || PACKAGES="$PACKAGES npm"
    ;;
esac

missing=""
for pkg in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
else
    echo "Missing packages:$missing" >&2
    echo "Install them with:  sudo apt-get install$missing" >&2
    exit 1
fi
