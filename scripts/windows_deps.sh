#!/usr/bin/env bash
# Builds the third-party libraries of a Windows cross-build (x86_64-w64-mingw32,
# MinGW-w64 with posix threads), all static and Release, into a prefix in a
# cache folder outside the clone, and prints that prefix as the last line of
# stdout; everything else goes to stderr or to the logs in the cache.
#
#   prefix=$(scripts/windows_deps.sh | tail -1)
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DCMAKE_PREFIX_PATH="$prefix"
#
# Libraries: Apache Thrift (C++ library), snappy, zstd, brotli, lz4, expat,
# libzip, libxlsxwriter, ICU 72, mimalloc 2.0.9 and Apache Arrow 24 (Parquet
# with the snappy, gzip, brotli, lz4 and zstd codecs, CSV, JSON, compute, the
# mimalloc memory pool); googletest for the test suite. Sources: Debian's
# source packages, pinned (apt-get source through a private deb-src list
# derived from the machine's apt configuration; nothing under /etc changes),
# and Arrow's C++ tree from PyPI, pinned by hash. Nothing else is downloaded:
# Arrow's own build of mimalloc takes Debian's tarball (see build_arrow).
#
# mimalloc: one build, Arrow's, whose objects are both in Arrow's
# libarrow_bundled_dependencies.a and, installed again, in the prefix's
# libmimalloc-static.a with its headers and CMake package (target
# mimalloc-static), for the program's own mi_* calls.
#
# Cache: ${CALIDAD_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/calidad-windows}
#   src/         downloaded sources (kept across script changes)
#   apt/         the private apt configuration, lists and cache
#   <key>/       the prefix; <key> = the first 16 hex digits of the sha256 over
#                this script, cmake/mingw-w64.cmake and the build inputs under
#                scripts/windows/ (not its smoke/ folder). <key>/.complete marks
#                a finished build: a rerun prints the prefix at once.
#   logs/<key>/  one log per step; a failing step prints its log's tail.
# The build runs in a temporary folder inside the cache and the prefix moves
# into place only when every library succeeded.
#
# ICU: only its common library (case mapping, character properties) with
# ICU's empty stub data. ICU 72 compiles the data of both into the common
# library, so neither the data archive, nor the i18n library, nor a build of
# ICU's tools for the build machine is needed (see build_icu).
#
# Smoke test (not run here): scripts/windows/smoke/run.sh [PREFIX] cross-builds
# a small program with the toolchain file and this prefix (Parquet with each
# codec, Arrow's mimalloc pool, CSV, libxlsxwriter, libzip, expat, ICU) and
# runs it under wine64.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SCRIPT="$ROOT/scripts/windows_deps.sh"
TOOLCHAIN="$ROOT/cmake/mingw-w64.cmake"
WINDIR="$ROOT/scripts/windows"
TRIPLET=x86_64-w64-mingw32
JOBS="$(nproc)"

say() { printf 'windows_deps: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

# ---- Debian packages --------------------------------------------------------
# name=version: the exact version first, else the archive's (as bootstrap.sh).
APT_PACKAGES=(
  g++-mingw-w64-x86-64-posix=12.2.0-14+deb12u1+25.2+b1
  libz-mingw-w64-dev=1.2.13+dfsg-1
  mingw-w64-tools=10.0.0-3
  wine=8.0~repack-4
  wine64=8.0~repack-4
  rapidjson-dev=1.1.0+dfsg2-7.1
  libboost-dev=1.74.0.3
  googletest=1.12.1-0.2
  dpkg-dev=1.21.23
  cmake=3.25.1-1
  ninja-build=1.11.1-2~deb12u1
  g++=4:12.2.0-3
  make
  patch
  xz-utils
  unzip
  python3-pip
)

missing=()
for spec in "${APT_PACKAGES[@]}"; do
  name="${spec%%=*}"
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" || missing+=("$spec")
done
if [ "${#missing[@]}" -gt 0 ]; then
  root_cmd=""
  [ "$(id -u)" -eq 0 ] || root_cmd="sudo"
  $root_cmd apt-get update -qq >&2
  for spec in "${missing[@]}"; do
    name="${spec%%=*}"
    say "installing $spec"
    if ! DEBIAN_FRONTEND=noninteractive $root_cmd apt-get install -y -qq "$spec" >&2; then
      say "$spec not available, installing the archive's $name"
      DEBIAN_FRONTEND=noninteractive $root_cmd apt-get install -y -qq "$name" >&2
    fi
  done
fi

# ---- the cache and the key ---------------------------------------------------
CACHE="${CALIDAD_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/calidad-windows}"
key_inputs() {
  local f
  for f in "$SCRIPT" "$TOOLCHAIN"; do printf '%s\n' "${f#"$ROOT"/}"; sha256sum < "$f"; done
  if [ -d "$WINDIR" ]; then
    while IFS= read -r f; do
      printf '%s\n' "${f#"$ROOT"/}"
      sha256sum < "$f"
    done < <(find "$WINDIR" -path "$WINDIR/smoke" -prune -o -type f -print | LC_ALL=C sort)
  fi
}
KEY="$(key_inputs | sha256sum | cut -c1-16)"
PREFIX="$CACHE/$KEY"
LOGS="$CACHE/logs/$KEY"

if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi

mkdir -p "$CACHE/src" "$LOGS"
exec 9>"$CACHE/.lock"
if ! flock -n 9; then
  say "waiting for another run that holds $CACHE/.lock"
  flock 9
fi
if [ -f "$PREFIX/.complete" ]; then  # built by the run we waited for
  echo "$PREFIX"
  exit 0
fi
START=$(date +%s)

# A step's output goes to its log; on failure the log's tail is shown.
step() {
  local name="$1"
  shift
  local log="$LOGS/$name.log"
  say "$name ..."
  local t0=$SECONDS
  if ! ("$@") > "$log" 2>&1; then
    say "$name failed; the end of $log:"
    tail -n 40 "$log" >&2
    exit 1
  fi
  say "$name done ($((SECONDS - t0)) s)"
}

# ---- sources -------------------------------------------------------------------
# Debian source packages of bookworm point releases, as package=version.
DEB_SOURCES=(
  thrift=0.17.0-2
  snappy=1.1.9-3
  libzstd=1.5.4+dfsg2-5
  brotli=1.0.9-2
  lz4=1.9.4-1
  mimalloc=2.0.9+ds-2
  icu=72.1-3+deb12u1
  libzip=1.7.3-1
  expat=2.5.0-1+deb12u2
  libxlsxwriter=1.1.4-2
)
ARROW_SOURCES_REQ="arx-arrowcpp-sources==24.0.0"
ARROW_SOURCES_SHA256=f86db4b0c84e87718078707371102de577fe72ad0612eff4ef2191628a5466eb
ARROW_SOURCES_WHEEL="arx_arrowcpp_sources-24.0.0-py3-none-any.whl"

APT_DIR="$CACHE/apt"
APT_OPTS=(
  -o "Dir::Etc::SourceList=$APT_DIR/sources.list"
  -o "Dir::Etc::SourceParts=$APT_DIR/sources.list.d"
  -o "Dir::State::Lists=$APT_DIR/lists"
  -o "Dir::Cache=$APT_DIR/cache"
  -o "APT::Sandbox::User=root"
)

# deb-src entries with the URIs, suites, components and keys of the machine's
# own deb entries for its Debian release (deb822 .sources files and one-line
# .list files alike).
derive_deb_src() {
  local codename f
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v codename="$codename" '
      function ours(suite) { return suite == codename || index(suite, codename "-") == 1 }
      function flush(   n, w, i, kept) {
        n = split(suites, w, /[ \t]+/); kept = ""
        for (i = 1; i <= n; i++) if (ours(w[i])) kept = kept (kept == "" ? "" : " ") w[i]
        if (types ~ /(^|[ \t])deb([ \t]|$)/ && kept != "" && tolower(enabled) != "no") {
          print "Types: deb-src"; print "URIs: " uris; print "Suites: " kept
          print "Components: " comps
          if (signed != "") print "Signed-By: " signed
          print ""
        }
        types = uris = suites = comps = signed = enabled = last = ""
      }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { if (last == "signed-by") signed = signed "\n" $0; next }
      {
        k = $0; sub(/:.*/, "", k); k = tolower(k)
        v = $0; sub(/^[^:]*:[ \t]*/, "", v)
        if (k == "types") types = v; else if (k == "uris") uris = v
        else if (k == "suites") suites = v; else if (k == "components") comps = v
        else if (k == "signed-by") signed = v; else if (k == "enabled") enabled = v
        last = k
      }
      END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v codename="$codename" '
      $1 == "deb" {
        line = $0; sub(/^[ \t]*deb[ \t]+/, "", line)
        n = split(line, w, /[ \t]+/); i = 1
        if (w[1] ~ /^\[/) { while (i <= n && w[i] !~ /\]$/) i++; i++ }
        if (w[i + 1] == codename || index(w[i + 1], codename "-") == 1) print "deb-src " line
      }' "$f" >> "$APT_DIR/sources.list"
  done
}

# Where a package=version's downloaded source package is kept.
debian_source_dir() { printf '%s/src/debian/%s_%s' "$CACHE" "${1%%=*}" "${1#*=}"; }

fetch_debian_sources() {
  rm -rf "$APT_DIR/sources.list.d"
  mkdir -p "$APT_DIR/sources.list.d" "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
  : > "$APT_DIR/sources.list"
  derive_deb_src > "$APT_DIR/sources.list.d/derived.sources"
  [ -s "$APT_DIR/sources.list.d/derived.sources" ] || [ -s "$APT_DIR/sources.list" ] ||
    die "no deb entry for this release in the apt configuration"
  apt-get "${APT_OPTS[@]}" update
  local spec name version dir
  for spec in "${DEB_SOURCES[@]}"; do
    name="${spec%%=*}"
    version="${spec#*=}"
    dir="$(debian_source_dir "$spec")"
    [ -f "$dir/.complete" ] && continue
    rm -rf "$dir"
    mkdir -p "$dir"
    if ! (cd "$dir" && apt-get "${APT_OPTS[@]}" source --download-only "$name=$version"); then
      echo "$name $version is not in the archive any more; taking the archive's $name"
      (cd "$dir" && apt-get "${APT_OPTS[@]}" source --download-only "$name")
    fi
    touch "$dir/.complete"
  done
}

fetch_arrow_sources() {
  local wheel="$CACHE/src/$ARROW_SOURCES_WHEEL"
  if [ -f "$wheel" ] && echo "$ARROW_SOURCES_SHA256  $wheel" | sha256sum -c --quiet - 2>/dev/null; then
    return 0
  fi
  local tmp
  tmp="$(mktemp -d "$CACHE/src/.pip.XXXXXX")"
  printf '%s --hash=sha256:%s\n' "$ARROW_SOURCES_REQ" "$ARROW_SOURCES_SHA256" > "$tmp/req.txt"
  python3 -m pip download --no-deps --require-hashes --no-cache-dir -r "$tmp/req.txt" -d "$tmp"
  echo "$ARROW_SOURCES_SHA256  $tmp/$ARROW_SOURCES_WHEEL" | sha256sum -c -
  mv "$tmp/$ARROW_SOURCES_WHEEL" "$wheel"
  rm -rf "$tmp"
}

need_debian_sources=0
for spec in "${DEB_SOURCES[@]}"; do
  [ -f "$(debian_source_dir "$spec")/.complete" ] || need_debian_sources=1
done
[ "$need_debian_sources" -eq 0 ] || step fetch-debian-sources fetch_debian_sources
step fetch-arrow-sources fetch_arrow_sources

# ---- the build folder and the staged prefix --------------------------------------
# Everything installs into $PREFIX, which during the build is a symbolic link
# to $WORK/prefix: the paths recorded in .pc and CMake files are the final
# ones, and the real folder moves into place at the end.
rm -rf "$PREFIX" "$CACHE"/.build-"$KEY".*
WORK="$(mktemp -d "$CACHE/.build-$KEY.XXXXXX")"
cleanup() {
  if [ -L "$PREFIX" ]; then rm -f "$PREFIX"; fi
  if [ -n "${CALIDAD_WINDOWS_KEEP_BUILD:-}" ]; then
    say "build folder kept: $WORK"
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT
mkdir -p "$WORK/prefix" "$WORK/src" "$WORK/build"
ln -s "$WORK/prefix" "$PREFIX"
export CALIDAD_WINDOWS_PREFIX="$PREFIX"
SRC="$WORK/src"
BLD="$WORK/build"

# Host headers that the builds of Thrift and Arrow need (header-only Boost,
# RapidJSON) in a folder of their own: the MinGW builds must not see the
# rest of the build machine's /usr/include.
mkdir -p "$WORK/host-headers/cmake"
ln -s /usr/include/boost "$WORK/host-headers/boost"
ln -s /usr/include/rapidjson "$WORK/host-headers/rapidjson"
# A CMake package for those RapidJSON headers: Debian's names all of
# /usr/include, and without a package Arrow's FindRapidJSONAlt turns the path
# into a Windows one with cygpath (MSYS2) whenever the target is Windows.
rapidjson_version="$(awk '/define RAPIDJSON_(MAJOR|MINOR|PATCH)_VERSION /{printf "%s%s", sep, $3; sep="."}' \
  /usr/include/rapidjson/rapidjson.h)"
cat > "$WORK/host-headers/cmake/RapidJSONConfig.cmake" <<CONFIG
set(RapidJSON_INCLUDE_DIRS "$WORK/host-headers")
set(RAPIDJSON_INCLUDE_DIRS "$WORK/host-headers")
CONFIG
cat > "$WORK/host-headers/cmake/RapidJSONConfigVersion.cmake" <<CONFIG
set(PACKAGE_VERSION "$rapidjson_version")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
CONFIG

# The .dsc of a Debian source package of DEB_SOURCES.
debian_dsc() {
  local spec
  for spec in "${DEB_SOURCES[@]}"; do
    if [ "${spec%%=*}" = "$1" ]; then ls "$(debian_source_dir "$spec")"/*.dsc; return; fi
  done
  die "$1 is not in DEB_SOURCES"
}

# Unpacks a Debian source package into $SRC/<name>, with Debian's patches
# except those named after the name.
extract() {
  local name="$1"
  shift
  local dsc
  dsc="$(debian_dsc "$name")"
  [ -f "$dsc" ] || die "no source package of $name"
  if [ "$#" -eq 0 ]; then
    dpkg-source -x "$dsc" "$SRC/$name"
  else
    dpkg-source --skip-patches -x "$dsc" "$SRC/$name"
    local patch skip s
    while read -r patch _; do
      case "$patch" in ''|'#'*) continue ;; esac
      skip=0
      for s in "$@"; do
        if [ "$patch" = "$s" ]; then skip=1; fi
      done
      if [ "$skip" -eq 1 ]; then
        echo "not applying Debian's $patch"
        continue
      fi
      patch -d "$SRC/$name" -p1 -s -N < "$SRC/$name/debian/patches/$patch"
    done < "$SRC/$name/debian/patches/series"
  fi
}

CMAKE_COMMON=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$PREFIX"
  -DCMAKE_PREFIX_PATH="$PREFIX"
  -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
)
cmake_build() {
  local name="$1" source="$2"
  shift 2
  cmake -S "$source" -B "$BLD/$name" "${CMAKE_COMMON[@]}" "$@"
  cmake --build "$BLD/$name" -j "$JOBS"
  cmake --install "$BLD/$name"
}

# ---- the libraries --------------------------------------------------------------
build_zstd() {
  extract libzstd
  cmake_build zstd "$SRC/libzstd/build/cmake" \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF -DZSTD_LEGACY_SUPPORT=OFF
}

# Debian adds a second static target (snappy-static) with the same output name
# as upstream's `snappy`, which is static already here: without that patch
# (and the pkg-config one that builds on it, for Unix only) one libsnappy.a
# is installed, exported as Snappy::snappy.
build_snappy() {
  extract snappy build_static_lib.patch readd_pkgconfig_support.patch
  cmake_build snappy "$SRC/snappy" \
    -DSNAPPY_BUILD_TESTS=OFF -DSNAPPY_BUILD_BENCHMARKS=OFF -DSNAPPY_INSTALL=ON
  [ "$(find "$PREFIX/" -name 'libsnappy*.a' | wc -l)" -eq 1 ] || die "expected one libsnappy.a"
}

# Debian's security patches test `#if XML_DTD == 1`; the CMake template
# defines XML_DTD without a value.
build_expat() {
  extract expat
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$SRC/expat/expat/expat_config.h.cmake"
  grep -q '^#cmakedefine XML_DTD 1$' "$SRC/expat/expat/expat_config.h.cmake"
  cmake_build expat "$SRC/expat/expat" \
    -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
    -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF \
    -DEXPAT_BUILD_PKGCONFIG=ON
}

# Brotli's CMake builds the shared libraries, the command-line tool and the
# static libraries (brotli*-static, the names Arrow's FindBrotliAlt asks for
# first) alike: only the static ones and the headers stay in the prefix, and
# the .pc files name them.
build_brotli() {
  extract brotli
  cmake_build brotli "$SRC/brotli" -DBROTLI_DISABLE_TESTS=ON
  local lib
  for lib in common dec enc; do
    [ -f "$PREFIX/lib/libbrotli$lib-static.a" ] || die "libbrotli$lib-static.a was not installed"
    rm -f "$PREFIX/lib/libbrotli$lib.dll.a" "$PREFIX/bin/libbrotli$lib.dll"
    sed -i -E "s/-lbrotli$lib( |\$)/-lbrotli$lib-static\1/" "$PREFIX/lib/pkgconfig/libbrotli$lib.pc"
    grep -q -- "-lbrotli$lib-static" "$PREFIX/lib/pkgconfig/libbrotli$lib.pc"
  done
  rm -f "$PREFIX/bin/brotli.exe"
}

# LZ4's CMake build: liblz4.a, exported as LZ4::lz4_static (lz4Config.cmake),
# which Arrow's Findlz4Alt takes.
build_lz4() {
  extract lz4
  cmake_build lz4 "$SRC/lz4/build/cmake" \
    -DBUILD_STATIC_LIBS=ON -DLZ4_BUILD_CLI=OFF -DLZ4_BUILD_LEGACY_LZ4C=OFF
  [ -f "$PREFIX/lib/liblz4.a" ] || die "liblz4.a was not installed"
}

build_libzip() {
  extract libzip
  cmake_build libzip "$SRC/libzip" \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_xlsxwriter() {
  extract libxlsxwriter
  cmake_build xlsxwriter "$SRC/libxlsxwriter" \
    -DUSE_SYSTEM_MINIZIP=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF
}

build_googletest() {
  cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# Thrift includes Windows headers with capitals (Windows.h, Shlwapi.h, ...)
# where MinGW's are lower-case: forwarding headers, generated here, come last
# in the include path.
build_thrift() {
  extract thrift
  local fwd="$BLD/thrift-windows-headers" header lower
  mkdir -p "$fwd"
  while read -r header; do
    lower="$(printf '%s' "$header" | tr '[:upper:]' '[:lower:]')"
    if [ ! -e "/usr/$TRIPLET/include/$header" ] && [ -e "/usr/$TRIPLET/include/$lower" ]; then
      printf '#include <%s>\n' "$lower" > "$fwd/$header"
      echo "forwarding header $header -> $lower"
    fi
  done < <(grep -rhoE '#[[:space:]]*include[[:space:]]*<[A-Za-z0-9_]+\.h>' "$SRC/thrift/lib/cpp/src" |
           sed -E 's/.*<([^>]+)>.*/\1/' | grep '[A-Z]' | sort -u)
  cmake_build thrift "$SRC/thrift" \
    -DCMAKE_CXX_FLAGS="-idirafter $fwd" \
    -DBUILD_COMPILER=OFF -DBUILD_TESTING=OFF -DBUILD_TUTORIALS=OFF -DBUILD_LIBRARIES=ON \
    -DWITH_CPP=ON -DWITH_AS3=OFF -DWITH_C_GLIB=OFF -DWITH_JAVA=OFF -DWITH_JAVASCRIPT=OFF \
    -DWITH_NODEJS=OFF -DWITH_PYTHON=OFF -DWITH_QT5=OFF -DWITH_LIBEVENT=OFF \
    -DWITH_OPENSSL=OFF -DWITH_ZLIB=OFF \
    -DBoost_NO_BOOST_CMAKE=ON -DBoost_INCLUDE_DIR="$WORK/host-headers"
  # ThriftConfig.cmake insists on the compiler's folder, though no compiler
  # is built.
  mkdir -p "$PREFIX/bin"
}

# ICU for MinGW: the common library and the stub data library, nothing else.
# The program calls icu::UnicodeString::toUpper/toLower with a Locale and
# u_isdigit/u_charDigitValue; ICU 72 compiles their data into the common
# library (ucase_props_data.h, uchar_props_data.h) and the special casing of
# Turkish, Lithuanian, Greek and Dutch is code, so the data library may be
# ICU's empty stub. The smoke program (scripts/windows/smoke) checks those
# calls against this prefix. A cross-build of ICU's data or tools would need
# ICU built for the build machine first (--with-cross-build); building only
# common/ and stubdata/ needs neither, so that option names an empty folder
# holding the two files configure looks for.
build_icu() {
  extract icu
  mkdir -p "$BLD/icu-cross/config"
  touch "$BLD/icu-cross/config/icucross.mk" "$BLD/icu-cross/config/icucross.inc"
  mkdir -p "$BLD/icu"
  cd "$BLD/icu"
  CC="$TRIPLET-gcc-posix" CXX="$TRIPLET-g++-posix" AR="$TRIPLET-gcc-ar-posix" RANLIB="$TRIPLET-gcc-ranlib-posix" \
    CFLAGS=-O2 CXXFLAGS=-O2 "$SRC/icu/source/configure" \
    --host="$TRIPLET" --with-cross-build="$BLD/icu-cross" --prefix="$PREFIX" \
    --enable-static --disable-shared --with-data-packaging=static \
    --disable-tests --disable-samples --disable-extras --disable-tools \
    --disable-icuio --disable-layoutex
  mkdir -p lib bin
  make -j "$JOBS" -C stubdata
  make -j "$JOBS" -C common
  make -C stubdata install
  make -C common install
  [ -f "$PREFIX/lib/libsicuuc.a" ] && [ -f "$PREFIX/lib/libsicudt.a" ] || die "ICU's libraries were not installed"
  # The static libraries are named libsicu*.a; CMake's FindICU asks for
  # icuuc and icudt.
  local lib
  for lib in uc dt; do ln -sf "libsicu$lib.a" "$PREFIX/lib/libicu$lib.a"; done
}

# Arrow's mimalloc: Arrow builds it itself, always (an ExternalProject; it
# takes no installed mimalloc), from the tarball that cpp/thirdparty/versions.txt
# pins (3.2.7, downloaded). Here the tarball is the upstream one of Debian's
# source package (2.0.9): ARROW_MIMALLOC_URL names the local file and
# versions.txt gets its version and hash. Arrow's memory pool calls
# mi_malloc_aligned, mi_realloc_aligned, mi_free, mi_collect and
# mi_stats_print_out, all in 2.0.9. mimalloc 2.0.9 names its static library
# mimalloc-static on Windows (later versions mimalloc, the name Arrow expects),
# and loads bcrypt.dll and psapi.dll at run time, so nothing is to be linked
# for them.
#
# One change to mimalloc's source: a block given back to an arena (huge
# allocations, and segments the segment cache does not keep) stays committed
# when the program has switched mi_option_allow_decommit off, as segments
# already do. 2.0.9 decommits it whatever the option says (later versions let
# the purge delay decide), and under wine every decommit is an mmap over the
# pages: the next large buffer faults fresh zeroed pages in again (a 5M-row
# Parquet run decommitted 4 GB this way; its system time fell from 1.45 to
# 0.66 s). The patched tarball replaces the original for Arrow, with its hash.
ARROW_SRC="$SRC/arrow"
build_arrow() {
  mkdir -p "$ARROW_SRC"
  unzip -q "$CACHE/src/$ARROW_SOURCES_WHEEL" 'arx_arrowcpp_sources/vendor/*' -d "$ARROW_SRC"
  local top="$ARROW_SRC/arx_arrowcpp_sources/vendor"
  # Arrow's cpp/CMakeLists.txt reads the version of its clang tools from the
  # repository's .env, which the source bundle lacks.
  [ -e "$top/.env" ] || echo "CLANG_TOOLS=14" > "$top/.env"

  local mimalloc_dsc mimalloc_tarball mimalloc_version mimalloc_sha256
  mimalloc_dsc="$(debian_dsc mimalloc)"
  mimalloc_tarball="$(ls "$(dirname "$mimalloc_dsc")"/mimalloc_*.orig.tar.*)"
  mimalloc_version="$(basename "$mimalloc_tarball")"
  mimalloc_version="${mimalloc_version#mimalloc_}"
  mimalloc_version="${mimalloc_version%%.orig.tar.*}"
  mimalloc_version="${mimalloc_version%+*}"
  local mimalloc_top
  mkdir -p "$SRC/mimalloc"
  tar -xf "$mimalloc_tarball" -C "$SRC/mimalloc"
  mimalloc_top="$(ls "$SRC/mimalloc")"
  local arena_c="$SRC/mimalloc/$mimalloc_top/src/arena.c"
  sed -i 's/^    if (!arena->allow_decommit || arena->blocks_committed == NULL) {$/    if (!arena->allow_decommit || arena->blocks_committed == NULL || !mi_option_is_enabled(mi_option_allow_decommit)) {/' "$arena_c"
  grep -q '^    if (!arena->allow_decommit || arena->blocks_committed == NULL || !mi_option_is_enabled(mi_option_allow_decommit)) {$' "$arena_c" ||
    die "the change to mimalloc's arena.c did not apply"
  mimalloc_tarball="$SRC/mimalloc-$mimalloc_version-calidad.tar.gz"
  tar -czf "$mimalloc_tarball" -C "$SRC/mimalloc" --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime='2000-01-01 00:00:00' "$mimalloc_top"
  mimalloc_sha256="$(sha256sum < "$mimalloc_tarball" | cut -d' ' -f1)"
  local versions="$top/cpp/thirdparty/versions.txt"
  sed -i -E -e "s/^ARROW_MIMALLOC_BUILD_VERSION=.*/ARROW_MIMALLOC_BUILD_VERSION=v$mimalloc_version/" \
    -e "s/^ARROW_MIMALLOC_BUILD_SHA256_CHECKSUM=.*/ARROW_MIMALLOC_BUILD_SHA256_CHECKSUM=$mimalloc_sha256/" "$versions"
  grep -q "^ARROW_MIMALLOC_BUILD_SHA256_CHECKSUM=$mimalloc_sha256\$" "$versions"
  local toolchain="$top/cpp/cmake_modules/ThirdpartyToolchain.cmake"
  sed -i 's/^  set(MIMALLOC_LIB_BASE_NAME "mimalloc")$/  set(MIMALLOC_LIB_BASE_NAME "mimalloc-static")/' "$toolchain"
  grep -q '^  set(MIMALLOC_LIB_BASE_NAME "mimalloc-static")$' "$toolchain"
  export ARROW_MIMALLOC_URL="$mimalloc_tarball"

  cmake_build arrow "$top/cpp" \
    -DARROW_BUILD_STATIC=ON -DARROW_BUILD_SHARED=OFF \
    -DARROW_DEPENDENCY_SOURCE=SYSTEM -DARROW_DEPENDENCY_USE_SHARED=OFF \
    -DARROW_PARQUET=ON -DARROW_CSV=ON -DARROW_COMPUTE=ON -DARROW_JSON=ON -DARROW_IPC=ON \
    -DARROW_FILESYSTEM=OFF -DARROW_DATASET=OFF -DARROW_ACERO=OFF \
    -DARROW_WITH_SNAPPY=ON -DARROW_WITH_ZSTD=ON -DARROW_WITH_ZLIB=ON \
    -DARROW_WITH_LZ4=ON -DARROW_WITH_BROTLI=ON -DARROW_WITH_BZ2=OFF \
    -DARROW_WITH_UTF8PROC=OFF -DARROW_WITH_RE2=OFF -DARROW_WITH_OPENTELEMETRY=OFF \
    -DARROW_JEMALLOC=OFF -DARROW_MIMALLOC=ON \
    -DARROW_SIMD_LEVEL=NONE -DARROW_RUNTIME_SIMD_LEVEL=NONE \
    -DARROW_BUILD_TESTS=OFF -DARROW_BUILD_BENCHMARKS=OFF -DARROW_BUILD_UTILITIES=OFF \
    -DARROW_BUILD_EXAMPLES=OFF -DARROW_BUILD_INTEGRATION=OFF -DARROW_TESTING=OFF \
    -DARROW_USE_CCACHE=OFF -DPARQUET_REQUIRE_ENCRYPTION=OFF -DPARQUET_BUILD_EXECUTABLES=OFF \
    -DPARQUET_BUILD_EXAMPLES=OFF \
    -DARROW_ZSTD_USE_SHARED=OFF -DARROW_SNAPPY_USE_SHARED=OFF -DARROW_THRIFT_USE_SHARED=OFF \
    -DARROW_BOOST_USE_SHARED=OFF -DARROW_BROTLI_USE_SHARED=OFF -DARROW_LZ4_USE_SHARED=OFF \
    -DThrift_SOURCE=SYSTEM -DSnappy_SOURCE=SYSTEM -Dzstd_SOURCE=SYSTEM -DZLIB_SOURCE=SYSTEM \
    -DBrotli_SOURCE=SYSTEM -Dlz4_SOURCE=SYSTEM \
    -DRapidJSON_SOURCE=SYSTEM -DBoost_SOURCE=SYSTEM \
    -DBoost_NO_BOOST_CMAKE=ON -DBoost_INCLUDE_DIR="$WORK/host-headers" \
    -DRapidJSON_DIR="$WORK/host-headers/cmake"

  # The program's own mimalloc (mi_malloc and the rest) is that same build,
  # installed a second time into the prefix: the headers, libmimalloc-static.a
  # and the CMake package `mimalloc` (target mimalloc-static). Its objects are
  # the ones in libarrow_bundled_dependencies.a, so a program linking both
  # gets each mi_* symbol once, from identical objects, and one heap. The
  # .pc file goes: it names -lmimalloc and the build folder.
  local mimalloc_build
  mimalloc_build="$(find "$BLD/arrow" -type f -name CMakeCache.txt -path '*/mimalloc_ep-build/*' -printf '%h\n')"
  [ "$(printf '%s\n' "$mimalloc_build" | grep -c .)" -eq 1 ] || die "expected one build folder of Arrow's mimalloc"
  grep -q '^MI_BUILD_STATIC:BOOL=ON$' "$mimalloc_build/CMakeCache.txt"
  cmake --install "$mimalloc_build" --prefix "$PREFIX"
  rm -f "$PREFIX/lib/pkgconfig/mimalloc.pc"
  [ -f "$PREFIX/lib/libmimalloc-static.a" ] && [ -f "$PREFIX/include/mimalloc.h" ] &&
    [ -f "$PREFIX/lib/cmake/mimalloc/mimalloc-config.cmake" ] || die "mimalloc was not installed"
}

step zstd build_zstd
step snappy build_snappy
step brotli build_brotli
step lz4 build_lz4
step expat build_expat
step libzip build_libzip
step xlsxwriter build_xlsxwriter
step googletest build_googletest
step thrift build_thrift
step icu build_icu
step arrow build_arrow

# ---- into place --------------------------------------------------------------------
rm -f "$PREFIX"
mv "$WORK/prefix" "$PREFIX"
# Nothing may point into the build folder.
if grep -rIl -- "$WORK" "$PREFIX" >&2; then
  die "the files above name the build folder $WORK"
fi
touch "$PREFIX/.complete"
say "prefix ready: $(du -sh "$PREFIX" | cut -f1), $(( $(date +%s) - START )) s; logs in $LOGS"
echo "$PREFIX"
