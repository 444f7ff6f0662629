#!/usr/bin/env bash
# Builds the Debian package: the program, its tools, the sample catalogue and
# the desktop files of a Release build, installed under /usr and packed by
# CPack into build/package/km40r_<version>_<arch>.deb.
#
#   scripts/package.sh
#
# It builds only what the package holds (target km40r_installed), in the
# Release build of ./run, build/release, when that folder is a plain Release
# build (or not there yet), so packaging after ./run builds next to nothing;
# otherwise in a Release build of its own, build/package. The installation
# prefix of the build folder does not matter: every installed path is relative
# to the prefix, which CPack sets to /usr.
#
# Install it with: sudo apt install ./build/package/km40r_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Whether the configured build folder $1 builds what the package needs: a
# Release build with neither sanitizers nor fuzz targets, by Ninja.
plain_release() {
  local cache=$1/CMakeCache.txt
  grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$cache" &&
    grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache" &&
    ! grep -q '^KM40R_SANITIZE:STRING=.' "$cache" &&
    ! grep -q '^KM40R_FUZZ:BOOL=ON' "$cache"
}

build="$root/build/release"
if [ -f "$build/build.ninja" ] && ! plain_release "$build"; then
  build="$root/build/package"
fi
"$root/scripts/setup.sh" build "$build" Release -- km40r_installed

mkdir -p "$root/build/package"
cd "$root/build/package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$root/build/package"
ls -1 "$root"/build/package/km40r_*.deb
