#!/usr/bin/env bash
# Installs the library into a temporary prefix, then builds and runs two
# consumers against it: one through the CMake package, one through pkg-config.
set -euo pipefail
build_dir=${1:?usage: run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null

cmake -S "$here" -B "$work/cmake-consumer" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
"$work/cmake-consumer/consumer" | grep -q 'receiver: \['
echo "package consumer (CMake): ok"

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
g++ -o "$work/pc-consumer" "$here/main.cpp" $(pkg-config --cflags --libs norax_exchange)
"$work/pc-consumer" | grep -q 'receiver: \['
echo "package consumer (pkg-config): ok"
