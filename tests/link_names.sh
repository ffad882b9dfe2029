#!/bin/sh
# The library's global link names: only the public entry points (ren_*, font_*, msdf_*) and
# what lives in namespace textren, so a host's own helpers of the same names link beside it.
# Prints every other defined global name (demangled) and fails when there is one.
set -eu
others=$(nm --defined-only "$1" | awk '$2 ~ /^[TDBRVW]$/ { print $3 }' |
         grep -v -E '^(_Z[0-9]+)?(ren|font|msdf)_|^_ZN(K)?7textren|^_ZN(St|S[abiod]|9__gnu_cxx)|^_ZS[tabiod]|^_ZT[ISV]|^_ZGV|^DW\.ref\.|^__odr_asan\.' || true)
[ -z "$others" ] && exit 0
printf 'global names outside the interface:\n'
printf '%s\n' "$others" | c++filt
exit 1
