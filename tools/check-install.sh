#!/usr/bin/env bash
# Builds the library, the demo and the test host without the tests and benchmarks (so
# without GoogleTest and Google Benchmark), runs the demo, installs into a scratch
# prefix and uses that as a consumer would: the header compiles as C and C++ of each
# standard, examples/consumer/ builds through the CMake package and through pkg-config
# and runs, and the installed test host starts with nothing of the tree beside it.
#   check-install.sh [build directory, default build-install]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-install}
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT

# shellcheck disable=SC2086
cmake -S . -B "$dir" -G Ninja -DRUVO_BUILD_TESTS=OFF -DRUVO_BUILD_BENCH=OFF ${RUVO_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j "$(nproc)"
mkdir "$work/demo"
"$dir/examples/ruvo_demo" "$work/demo" >"$work/demo.out" 2>&1 || { cat "$work/demo.out"; exit 1; }
echo "check-install: the demo ran"

cmake --install "$dir" --prefix "$prefix" >/dev/null
pcfile=$(find "$prefix" -name ruvoapi.pc)
[ -n "$pcfile" ] || { echo "check-install: no ruvoapi.pc installed"; exit 1; }
libdir=$(dirname "$(dirname "$pcfile")")
for file in include/ruvoapi.h bin/ruvo_testhost; do
  [ -f "$prefix/$file" ] || { echo "check-install: $file not installed"; exit 1; }
done
for library in libRUVOAPI.so libTesserlink.so; do
  [ -e "$libdir/$library" ] || { echo "check-install: $library not installed in $libdir"; exit 1; }
done

echo '#include <ruvoapi.h>' >"$work/header.c"
for std in c99 c11 c17; do
  cc -std="$std" -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$prefix/include" "$work/header.c"
done
for std in c++11 c++14 c++17 c++20; do
  c++ -x c++ -std="$std" -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$prefix/include" "$work/header.c"
done
echo "check-install: the installed header compiles as C99 to C17 and C++11 to C++20"

# The installed test host starts from its own folder alone.
"$prefix/bin/ruvo_testhost" --for 1 </dev/null | grep -qE '^host [0-9]+ price [0-9]+$' ||
  { echo "check-install: the installed test host does not start"; exit 1; }
# The library needs no test host.
rm -rf "${prefix:?}/bin"

cmake -S examples/consumer -B "$work/package" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/package"
"$work/package/ruvo_consumer"
PKG_CONFIG_PATH="$libdir/pkgconfig" cmake -S examples/consumer -B "$work/pkg-config" -G Ninja \
  -DRUVOAPI_WITH_PKG_CONFIG=ON >/dev/null
cmake --build "$work/pkg-config"
"$work/pkg-config/ruvo_consumer"
echo "check-install: the consumer builds and runs through find_package and through pkg-config"
