#!/bin/sh
# Installs the Debian packages the project builds, tests and runs with.
# Idempotent: prints nothing and touches nothing when every package is present.
set -eu

# build: cmake ninja-build g++ pkg-config make and the libraries the module links (libegl-dev:
#        the current EGL context of a host; libfontconfig-dev: system fonts and fallback)
# tests: libpng-dev (atlas PNG decoding), libfribidi-dev (the layout's independent bidi
#        reference), libglfw3-dev (a GLFW host on EGL), libgtest-dev, the test fonts (a CJK
#        fallback among them), valgrind, Xvfb with Mesa's software renderer (libgl1-mesa-dri),
#        x11-utils and imagemagick (screenshots)
# benchmarks: libbenchmark-dev, libfreetype-dev and libimgui-dev (the peers measured against)
packages="cmake ninja-build g++ pkg-config make
libsdl2-dev libglew-dev libgl-dev libegl-dev libstb-dev libicu-dev libpng-dev libharfbuzz-dev
libfontconfig-dev libfribidi-dev libglfw3-dev libgtest-dev libbenchmark-dev
libfreetype-dev libimgui-dev
fonts-dejavu-core fonts-urw-base35 fonts-droid-fallback
xvfb x11-utils imagemagick libgl1-mesa-dri
valgrind"

missing=""
for p in $packages; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
