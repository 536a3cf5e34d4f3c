# Third-party libraries of the Windows cross-build: every one static, from the
# prefix that scripts/windows_deps.sh builds (found through the toolchain file
# cmake/mingw-w64.cmake). The targets carry the names the layers link on
# Linux, so the layer table is the same on both systems.
find_package(Arrow CONFIG REQUIRED)
find_package(ArrowCompute CONFIG REQUIRED)
find_package(Parquet CONFIG REQUIRED)
set(CALIDAD_PIN_ARROW_VERSION ${Arrow_VERSION})
set(CALIDAD_ARROW_RUNTIME_LIBS "")  # linked in: nothing to install beside the program

add_library(Arrow::arrow INTERFACE IMPORTED GLOBAL)
target_link_libraries(Arrow::arrow INTERFACE Arrow::arrow_static)
add_library(Arrow::compute INTERFACE IMPORTED GLOBAL)
target_link_libraries(Arrow::compute INTERFACE ArrowCompute::arrow_compute_static Arrow::arrow_static)
add_library(Arrow::parquet INTERFACE IMPORTED GLOBAL)
target_link_libraries(Arrow::parquet INTERFACE Parquet::parquet_static Arrow::arrow_static)

# mimalloc for the program's own allocations (mi_malloc, mi_free): the build
# whose objects Arrow bundles for its mimalloc pool, installed again with its
# headers, so a program linking both has one allocator. The platform
# library's allocator (src/core/platform/windows/allocator.cpp, process.cpp)
# links it.
find_package(mimalloc 2.0 CONFIG REQUIRED)
set(CALIDAD_ALLOCATOR_LIBS mimalloc-static)

# ICU's static libraries (s-prefixed): the common one and its (empty) data
# library; their headers must not expect DLL imports.
set(ICU_USE_STATIC_LIBS ON)
find_package(ICU 72 REQUIRED COMPONENTS uc data)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)

set(EXPAT_USE_STATIC_LIBS ON)
find_package(EXPAT REQUIRED)
set_property(TARGET EXPAT::EXPAT APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS XML_STATIC)

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
# Static libraries: their private dependencies (zlib) are linked too, and
# libzip's header must not expect DLL imports.
foreach(lib LIBZIP XLSXWRITER)
  set_property(TARGET PkgConfig::${lib} PROPERTY INTERFACE_LINK_LIBRARIES "${${lib}_STATIC_LIBRARIES}")
  set_property(TARGET PkgConfig::${lib} PROPERTY INTERFACE_LINK_DIRECTORIES "${${lib}_STATIC_LIBRARY_DIRS}")
endforeach()
set_property(TARGET PkgConfig::LIBZIP APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
