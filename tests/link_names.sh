#!/bin/sh
# The library's global link names: only the public entry points (ren_*, font_*, msdf_*) and
# what lives in namespace textren, so a host's own helpers of the same names link beside it.
# Prints every other defined global name and fails when there is one.
set -eu
others=$(nm -C --defined-only "$1" | awk '$2 ~ /^[TDBRVW]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
         grep -v -e '^ren_' -e '^font_' -e '^msdf_' -e '^textren::' -e '[ *&]textren::' -e '^std::' -e '^__gnu' -e '^DW\.ref\.' \
                 -e '^typeinfo' -e '^vtable' -e '^guard variable' || true)
[ -z "$others" ] && exit 0
printf 'global names outside the interface:\n%s\n' "$others"
exit 1
