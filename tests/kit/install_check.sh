#!/usr/bin/env bash
# The installed kit, used as a C host would: installs the build into a fresh
# prefix, builds the example host against the installed headers twice (with
# pkg-config, and with CMake's package configs), runs both on the installed
# library files, and compares their outputs with the build's own example.
#   install_check.sh BUILD_DIR SOURCE_DIR BUILD_EXAMPLE IPT_FILE
set -euo pipefail
build=$1 src=$2 example=$3 ipt=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
libs=(Corvanel Dromilt Plavenne Quenbar Quenlith Trelvin Vennitch)
uses=(Dromilt Plavenne Quenlith Trelvin)
args=(3000 0.02 7 5000)   # mtau, duty factor, histogram bin, trace bin (ticks)

cmake --install "$build" --prefix "$prefix" > "$tmp/install.log"
failed=0
for lib in "${libs[@]}"; do
  for f in "lib/lib$lib.so.1" "include/fcsphoton/$lib.h" "lib/pkgconfig/$lib.pc" "lib/cmake/$lib/${lib}Config.cmake"; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; failed=1; }
  done
done
[ -e "$prefix/lib/libfitservice.so" ] || { echo "not installed: the fit service"; failed=1; }

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
libdir=$(dirname "$(pkg-config --variable=libfile Dromilt)")
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags "${uses[@]}") \
  "$src/examples/stream_host.c" -o "$tmp/example-pkg-config" $(pkg-config --libs "${uses[@]}")
cmake -S "$src/examples" -B "$tmp/example-cmake" -DCMAKE_PREFIX_PATH="$prefix" > "$tmp/cmake.log"
cmake --build "$tmp/example-cmake" > "$tmp/cmake-build.log"

head -c 400000 "$ipt" > "$tmp/stream.ipt"
mkdir "$tmp/build-run"
"$example" "$build/lib" "$tmp/stream.ipt" "${args[@]}" "$tmp/build-run" > "$tmp/build-run/stdout"
for variant in pkg-config cmake; do
  out=$tmp/$variant-run
  mkdir "$out"
  if [ "$variant" = pkg-config ]; then exe=$tmp/example-pkg-config; else exe=$tmp/example-cmake/fcs-stream-example; fi
  "$exe" "$libdir" "$tmp/stream.ipt" "${args[@]}" "$out" > "$out/stdout"
  for f in stdout correlation.txt histogram.txt trace.txt; do
    cmp -s "$tmp/build-run/$f" "$out/$f" || { echo "$variant: $f differs from the build's example"; failed=1; }
  done
done
grep -q '^photons 100000$' "$tmp/build-run/stdout" || { echo "the example did not count 100000 photons"; failed=1; }
[ $failed -eq 0 ] && echo "installed kit: files present; example built with pkg-config and with CMake, same outputs"
exit $failed
