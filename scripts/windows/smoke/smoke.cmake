# The smoke program's build, included after project() by the CMakeLists.txt
# that scripts/windows/smoke/run.sh writes into its build folder (the project
# keeps a single CMakeLists.txt). It finds each library the way a cross-build
# of the project can: CMake packages where the library installs one, FindICU,
# pkg-config for libxlsxwriter.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)

find_package(Arrow 24 REQUIRED CONFIG)
find_package(ArrowCompute REQUIRED CONFIG)
find_package(Parquet REQUIRED CONFIG)
# libzip's package names ZLIB::ZLIB without finding it.
find_package(ZLIB REQUIRED)
find_package(libzip REQUIRED CONFIG)
find_package(EXPAT REQUIRED)
# Static ICU needs its data library too.
find_package(ICU 72 REQUIRED COMPONENTS uc data)
find_package(PkgConfig REQUIRED)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
# mimalloc's own package; the same objects are in Arrow's bundled library.
find_package(mimalloc 2.0 REQUIRED CONFIG)

add_executable(smoke "${CMAKE_CURRENT_LIST_DIR}/smoke.cpp")
# mimalloc-static first: every mimalloc object is then taken from it, and
# Arrow's bundled copy (the same objects) must add none and clash with none.
target_link_libraries(smoke PRIVATE
  mimalloc-static
  Parquet::parquet_static ArrowCompute::arrow_compute_static Arrow::arrow_static
  PkgConfig::XLSXWRITER libzip::zip EXPAT::EXPAT ICU::uc ICU::data)
