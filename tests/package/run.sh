#!/usr/bin/env bash
# Installs the library into temporary prefixes, then builds and runs consumers
# against them, each the way the README gives:
# - BUILD_DIR, installed: a g++ consumer through the CMake package and one
#   through pkg-config;
# - the library configured afresh with a multiarch library directory
#   (lib/<triplet>), installed: the g++ pkg-config consumer again;
# - LIBCXX_BUILD_DIR (a build with clang-16 and libc++, such as the clang
#   preset's), when given, installed: a clang-16/libc++ consumer through pkg-config.
set -euo pipefail
build_dir=${1:?usage: run.sh BUILD_DIR [LIBCXX_BUILD_DIR]}
libcxx_build_dir=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Builds main.cpp in a directory of its own, as the README's commands do, with
# the compiler command given, and runs it. $1: the name of the check; $2: the
# prefix whose pkg-config directory is searched; the rest: the command up to the
# source file. pkg-config's flags follow the source, as in the README.
pkg_config_consumer() {
  local name=$1 pkgconfig_dir=$2
  shift 2
  mkdir "$work/$name"
  (
    cd "$work/$name"
    export PKG_CONFIG_PATH="$pkgconfig_dir"
    # shellcheck disable=SC2046
    "$@" "$here/main.cpp" $(pkg-config --cflags --libs norax_exchange)
    ./a.out | grep -q 'receiver: \['
  )
}

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null

cmake -S "$here" -B "$work/cmake-consumer" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
"$work/cmake-consumer/consumer" | grep -q 'receiver: \['
echo "package consumer (CMake): ok"

pkg_config_consumer pc-consumer "$work/prefix/lib/pkgconfig" g++
echo "package consumer (pkg-config): ok"

multiarch_libdir=lib/$(g++ -dumpmachine)
cmake -S "$source_dir" -B "$work/multiarch-build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release \
  -DNORAX_BUILD_TESTS=OFF -DNORAX_BUILD_CHECKS=OFF -DNORAX_BUILD_BENCH=OFF \
  -DCMAKE_INSTALL_LIBDIR="$multiarch_libdir" >/dev/null
cmake --build "$work/multiarch-build" >/dev/null
cmake --install "$work/multiarch-build" --prefix "$work/multiarch-prefix" >/dev/null
pkg_config_consumer multiarch-consumer "$work/multiarch-prefix/$multiarch_libdir/pkgconfig" g++
echo "package consumer (pkg-config, $multiarch_libdir): ok"

if [[ -n $libcxx_build_dir ]]; then
  cmake --install "$libcxx_build_dir" --prefix "$work/libcxx-prefix" >/dev/null
  pkg_config_consumer clang-consumer "$work/libcxx-prefix/lib/pkgconfig" clang++-16 -stdlib=libc++
  echo "package consumer (pkg-config, clang-16 with libc++): ok"
fi
