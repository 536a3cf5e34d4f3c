#!/usr/bin/env bash
# Cross-builds scripts/windows/smoke/smoke.cpp against the prefix of
# scripts/windows_deps.sh with cmake/mingw-w64.cmake and runs it under wine.
#   scripts/windows/smoke/run.sh [PREFIX]
# Without PREFIX it runs scripts/windows_deps.sh (instant once built). The
# build folder is temporary unless CALIDAD_SMOKE_BUILD names one.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
HERE="$ROOT/scripts/windows/smoke"
prefix="${1:-$("$ROOT/scripts/windows_deps.sh" | tail -1)}"
if [ ! -f "$prefix/.complete" ]; then
  echo "smoke: $prefix is not a complete prefix of scripts/windows_deps.sh" >&2
  exit 1
fi

if [ -n "${CALIDAD_SMOKE_BUILD:-}" ]; then
  build="$CALIDAD_SMOKE_BUILD"
  mkdir -p "$build"
else
  build="$(mktemp -d)"
  trap 'rm -rf "$build"' EXIT
fi
mkdir -p "$build/src" "$build/run"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(calidad_windows_smoke LANGUAGES C CXX)\ninclude("%s/smoke.cmake")\n' \
  "$HERE" > "$build/src/CMakeLists.txt"

cmake -S "$build/src" -B "$build/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$prefix" >&2
cmake --build "$build/build" >&2

exe="$build/build/smoke.exe"
x86_64-w64-mingw32-strip -o "$build/smoke-stripped.exe" "$exe"
echo "smoke: smoke.exe $(stat -c %s "$exe") bytes, stripped $(stat -c %s "$build/smoke-stripped.exe") bytes" >&2
echo "smoke: DLLs it imports: $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort -u | tr '\n' ' ')" >&2

# A wine prefix of its own, kept beside the library prefixes (the first start
# takes a while).
cache="$(dirname "$prefix")"
export WINEPREFIX="${WINEPREFIX:-$cache/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
wine="$(command -v wine64 || true)"
[ -n "$wine" ] || wine="$( [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64 || command -v wine)"
if [ ! -d "$WINEPREFIX" ]; then
  echo "smoke: creating the wine prefix $WINEPREFIX" >&2
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
cd "$build/run"
"$wine" "$exe"
