# Toolchain for a Windows (x86_64, MinGW-w64, posix threads) cross-build from
# Debian. The third-party libraries come from scripts/windows_deps.sh:
#
#   prefix=$(scripts/windows_deps.sh | tail -1)
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DCMAKE_PREFIX_PATH="$prefix"
#
# The prefix may be given as CMAKE_PREFIX_PATH (above), as the cache variable
# CALIDAD_WINDOWS_PREFIX or as the environment variable of that name: each of
# them joins the find root path, so find_package, find_library, find_path and
# pkg-config look in the prefix and in the MinGW system root, never in the
# build machine's own /usr. Executables link statically (libgcc, libstdc++,
# winpthread): they need only the DLLs that come with Windows.

# Read a second time, as CMAKE_USER_MAKE_RULES_OVERRIDE (after the platform
# files): static libraries first. The platform prefers import libraries
# (.dll.a), and the MinGW root holds zlib's next to libz.a.
if(CMAKE_SYSTEM_SPECIFIC_INFORMATION_LOADED)
  set(CMAKE_FIND_LIBRARY_SUFFIXES ".a" ".lib" ".dll.a")
  return()
endif()
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_FILE}")

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CALIDAD_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CALIDAD_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CALIDAD_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CALIDAD_MINGW_TRIPLET}-windres)
# The compilers' "-posix" suffix hides the binutils prefix from CMake's guess.
set(CMAKE_AR ${CALIDAD_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${CALIDAD_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")
set(CMAKE_NM ${CALIDAD_MINGW_TRIPLET}-gcc-nm-posix CACHE FILEPATH "nm")
set(CMAKE_OBJCOPY ${CALIDAD_MINGW_TRIPLET}-objcopy CACHE FILEPATH "objcopy")
set(CMAKE_OBJDUMP ${CALIDAD_MINGW_TRIPLET}-objdump CACHE FILEPATH "objdump")
set(CMAKE_STRIP ${CALIDAD_MINGW_TRIPLET}-strip CACHE FILEPATH "strip")
set(CMAKE_DLLTOOL ${CALIDAD_MINGW_TRIPLET}-dlltool CACHE FILEPATH "dlltool")

# Where the target's headers and libraries are: the MinGW system root, the
# prefix of scripts/windows_deps.sh and whatever CMAKE_PREFIX_PATH names
# (a path outside every root would otherwise be re-rooted and never found).
if(NOT CALIDAD_WINDOWS_PREFIX AND DEFINED ENV{CALIDAD_WINDOWS_PREFIX})
  set(CALIDAD_WINDOWS_PREFIX "$ENV{CALIDAD_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${CALIDAD_MINGW_TRIPLET})
foreach(_calidad_root IN LISTS CALIDAD_WINDOWS_PREFIX CMAKE_PREFIX_PATH)
  if(_calidad_root)
    list(APPEND CMAKE_FIND_ROOT_PATH "${_calidad_root}")
  endif()
endforeach()
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
# try_compile projects read this file again: hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CALIDAD_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config: the target's .pc files only (the same roots), never the build
# machine's.
set(_calidad_pc "")
foreach(_calidad_root IN LISTS CMAKE_FIND_ROOT_PATH)
  list(APPEND _calidad_pc "${_calidad_root}/lib/pkgconfig" "${_calidad_root}/share/pkgconfig")
endforeach()
string(REPLACE ";" ":" _calidad_pc "${_calidad_pc}")
set(ENV{PKG_CONFIG_LIBDIR} "${_calidad_pc}")
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# FindZLIB's own switch for the same (it sets the suffixes itself).
set(ZLIB_USE_STATIC_LIBS ON)

# A self-contained executable: the GCC runtime, libstdc++ and winpthread
# linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Programs built for the target run under wine (ctest, try_run).
find_program(CALIDAD_WINE64 NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(CALIDAD_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CALIDAD_WINE64}")
endif()
