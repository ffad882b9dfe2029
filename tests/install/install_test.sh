#!/bin/sh
# Usage: install_test.sh SOURCE_DIR BUILD_DIR CXX [EXTRA_FLAGS...]
# Installs the build into a temporary prefix, builds the host program from there with
# nothing but pkg-config's flags (plus EXTRA_FLAGS, the sanitizer flags of a sanitizer
# build), and runs it on $DISPLAY in a directory holding the font and the shaders.
set -eu

src=$1
build=$2
cxx=$3
shift 3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for f in lib/libtextren.a lib/pkgconfig/textren.pc include/textren/ren.hpp include/textren/font.hpp \
         include/textren/font_glyph.hpp include/textren/cache.hpp \
         include/textren/util.hpp include/textren/msdf/msdf.hpp; do
    [ -f "$tmp/prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done

export PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig"
# shellcheck disable=SC2046  # pkg-config's flags are meant to split
"$cxx" -std=c++20 "$@" -o "$tmp/host" "$src/tests/install/host.cpp" $(pkg-config --cflags --libs textren)

mkdir "$tmp/run"
cp /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf "$tmp/run/monospace.ttf"
cp "$src/shaders/font_vertshader.glsl" "$src/shaders/font_fragshader.glsl" "$tmp/run/"
cd "$tmp/run"
# The host's leaks are not this test's subject (SDL and the GL keep blocks until exit).
ASAN_OPTIONS=detect_leaks=0 "$tmp/host"
