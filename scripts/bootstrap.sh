#!/usr/bin/env bash
# Installs everything the build needs, idempotently: Debian packages (pinned)
# and the Arrow C++ libraries and headers taken from the official pyarrow
# wheel (pinned by version and sha256), unpacked into .deps/ (git-ignored).
# Safe to run again: it only installs what is missing.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS="${CALIDAD_DEPS_DIR:-$ROOT/.deps}"

# ---- Debian packages ------------------------------------------------------
# name=version; the exact version is tried first, then the archive's current
# one (a security update may have replaced the pinned build).
APT_PACKAGES=(
  cmake=3.25.1-1
  ninja-build=1.11.1-2~deb12u1
  g++=4:12.2.0-3
  libgtest-dev=1.12.1-0.2
  googletest=1.12.1-0.2
  libbenchmark-dev=1.7.1-1
  libicu-dev=72.1-3+deb12u1
  libzip-dev=1.7.3-1+b1
  libexpat1-dev=2.5.0-1+deb12u1
  libxlsxwriter-dev=1.1.4-2+b1
  zlib1g-dev
  faketime=0.9.10-2.1
  time=1.9-0.2
  ccache=4.8+really4.7.5-1
  zip
  unzip
  # clang and its libFuzzer runtime: the fuzz targets (scripts/fuzz_smoke.sh)
  clang=1:14.0-55.7~deb12u1
  libclang-rt-14-dev=1:14.0.6-12
)

apt_updated=0
need_root() { if [ "$(id -u)" -ne 0 ]; then echo "sudo"; fi; }
for spec in "${APT_PACKAGES[@]}"; do
  name="${spec%%=*}"
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
    continue
  fi
  if [ "$apt_updated" -eq 0 ]; then
    $(need_root) apt-get update -qq
    apt_updated=1
  fi
  echo "bootstrap: installing $spec"
  if ! DEBIAN_FRONTEND=noninteractive $(need_root) apt-get install -y -qq "$spec" >/dev/null; then
    echo "bootstrap: $spec not available, installing the archive's $name" >&2
    DEBIAN_FRONTEND=noninteractive $(need_root) apt-get install -y -qq "$name" >/dev/null
  fi
done

# ---- Apache Arrow C++ from the pyarrow wheel --------------------------------
# The pin (version, soname version, the wheel's sha256) is cmake/arrow_version.txt,
# which the build reads too.
arrow_pin() {
  local value
  value="$(sed -n "s/^$1=//p" "$ROOT/cmake/arrow_version.txt")"
  if [ -z "$value" ]; then
    echo "bootstrap: $1 missing from cmake/arrow_version.txt" >&2
    exit 1
  fi
  printf '%s' "$value"
}
ARROW_VERSION="$(arrow_pin ARROW_VERSION)"
ARROW_SO="$(arrow_pin ARROW_SO)"
WHEEL_SHA256="$(arrow_pin ARROW_WHEEL_SHA256)"
WHEEL="pyarrow-$ARROW_VERSION-cp311-cp311-manylinux_2_28_x86_64.whl"
ARROW_DIR="$DEPS/arrow-$ARROW_VERSION"

if [ ! -f "$ARROW_DIR/.complete" ]; then
  echo "bootstrap: fetching Arrow C++ $ARROW_VERSION (pyarrow wheel)"
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  printf 'pyarrow==%s --hash=sha256:%s\n' "$ARROW_VERSION" "$WHEEL_SHA256" > "$tmp/req.txt"
  python3 -m pip download --quiet --no-deps --only-binary=:all: --require-hashes \
    --python-version 3.11 --implementation cp --abi cp311 \
    --platform manylinux_2_28_x86_64 -r "$tmp/req.txt" -d "$tmp"
  echo "$WHEEL_SHA256  $tmp/$WHEEL" | sha256sum -c --quiet -
  rm -rf "$ARROW_DIR"
  mkdir -p "$ARROW_DIR/lib"
  unzip -q -DD "$tmp/$WHEEL" 'pyarrow/include/*' "pyarrow/libarrow.so.$ARROW_SO" \
    "pyarrow/libarrow_compute.so.$ARROW_SO" "pyarrow/libparquet.so.$ARROW_SO" -d "$tmp/x"
  mv "$tmp/x/pyarrow/include" "$ARROW_DIR/include"
  for lib in arrow arrow_compute parquet; do
    mv "$tmp/x/pyarrow/lib$lib.so.$ARROW_SO" "$ARROW_DIR/lib/"
    ln -sf "lib$lib.so.$ARROW_SO" "$ARROW_DIR/lib/lib$lib.so"
  done
  touch "$ARROW_DIR/.complete"
fi
ln -sfn "arrow-$ARROW_VERSION" "$DEPS/arrow"
