#!/bin/sh
# Usage: install_test.sh SOURCE_DIR BUILD_DIR CXX [EXTRA_FLAGS...]
# Installs the build into a temporary prefix and builds three hosts: one from there with
# nothing but pkg-config's flags (plus EXTRA_FLAGS, the sanitizer flags of a sanitizer build),
# run on $DISPLAY in a directory holding the font and the shaders; one with CMake's
# find_package of the installed package, and one that adds the source tree to its own CMake
# build. The last two draw into core-profile contexts of their own, run where no file of the
# module lies.
set -eu

src=$1
build=$2
cxx=$3
shift 3
flags="$*"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for f in lib/libtextren.a lib/pkgconfig/textren.pc include/textren/ren.hpp include/textren/font.hpp \
         include/textren/font_glyph.hpp include/textren/cache.hpp \
         include/textren/util.hpp include/textren/msdf/msdf.hpp \
         lib/cmake/textren/textrenConfig.cmake lib/cmake/textren/textrenConfigVersion.cmake \
         lib/cmake/textren/textrenTargets.cmake; do
    [ -f "$tmp/prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done

export PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig"
# shellcheck disable=SC2046  # pkg-config's flags are meant to split
"$cxx" -std=c++20 "$@" -o "$tmp/host" "$src/tests/install/host.cpp" $(pkg-config --cflags --libs textren)

mkdir "$tmp/run" "$tmp/empty"
cp /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf "$tmp/run/monospace.ttf"
cp "$build/shaders/font_vertshader.glsl" "$build/shaders/font_fragshader.glsl" "$tmp/run/"
# The hosts' leaks are not this test's subject (SDL and the GL keep blocks until exit).
export ASAN_OPTIONS=detect_leaks=0
(cd "$tmp/run" && "$tmp/host")

font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
cmake -S "$src/tests/install/find_package" -B "$tmp/find_package" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/prefix" \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$tmp/find_package" >/dev/null
(cd "$tmp/empty" && "$tmp/find_package/host_core" "$font")

# The host's own build of the module, without the sanitizers.
cmake -S "$src/tests/install/subdirectory" -B "$tmp/subdirectory" -G Ninja -DTEXTREN_SOURCE_DIR="$src" \
      -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$tmp/subdirectory" -j 4 >/dev/null
(cd "$tmp/empty" && "$tmp/subdirectory/host_core" "$font")
# The same host asking for the module's tests: they configure inside its tree.
cmake -S "$src/tests/install/subdirectory" -B "$tmp/subdirectory-tests" -G Ninja -DTEXTREN_SOURCE_DIR="$src" \
      -DTEXTREN_TESTS=ON -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
