# Third-party libraries. Arrow and Parquet come from the pyarrow wheel that
# scripts/bootstrap.sh unpacks into .deps/arrow; the rest are Debian packages.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/dependencies_windows.cmake)
  return()
endif()
set(CALIDAD_ARROW_DIR "${CMAKE_SOURCE_DIR}/.deps/arrow" CACHE PATH "Unpacked Arrow C++")
if(NOT EXISTS "${CALIDAD_ARROW_DIR}/include/arrow/api.h")
  message(FATAL_ERROR "Arrow not found in ${CALIDAD_ARROW_DIR}: run scripts/bootstrap.sh")
endif()
# The pin shared with scripts/bootstrap.sh: cmake/arrow_version.txt.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/arrow_version.txt" _arrow_pin REGEX "^ARROW_[A-Z0-9_]+=")
foreach(line ${_arrow_pin})
  string(REGEX MATCH "^([A-Z0-9_]+)=(.*)$" _ "${line}")
  set(CALIDAD_PIN_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
if(NOT CALIDAD_PIN_ARROW_VERSION OR NOT CALIDAD_PIN_ARROW_SO)
  message(FATAL_ERROR "cmake/arrow_version.txt must set ARROW_VERSION and ARROW_SO")
endif()
set(CALIDAD_ARROW_SO ${CALIDAD_PIN_ARROW_SO})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/arrow_version.txt")
if(NOT EXISTS "${CALIDAD_ARROW_DIR}/lib/libarrow.so.${CALIDAD_ARROW_SO}")
  message(FATAL_ERROR "Arrow ${CALIDAD_PIN_ARROW_VERSION} (libarrow.so.${CALIDAD_ARROW_SO}) not found in "
                      "${CALIDAD_ARROW_DIR}: run scripts/bootstrap.sh")
endif()

set(CALIDAD_ARROW_RUNTIME_LIBS "")
foreach(lib arrow arrow_compute parquet)
  set(path "${CALIDAD_ARROW_DIR}/lib/lib${lib}.so.${CALIDAD_ARROW_SO}")
  get_filename_component(path "${path}" REALPATH)
  list(APPEND CALIDAD_ARROW_RUNTIME_LIBS "${path}")
endforeach()

add_library(Arrow::arrow SHARED IMPORTED GLOBAL)
set_target_properties(Arrow::arrow PROPERTIES
  IMPORTED_LOCATION "${CALIDAD_ARROW_DIR}/lib/libarrow.so.${CALIDAD_ARROW_SO}"
  IMPORTED_SONAME "libarrow.so.${CALIDAD_ARROW_SO}"
  INTERFACE_INCLUDE_DIRECTORIES "${CALIDAD_ARROW_DIR}/include"
  INTERFACE_COMPILE_DEFINITIONS "_GLIBCXX_USE_CXX11_ABI=1")
add_library(Arrow::compute SHARED IMPORTED GLOBAL)
set_target_properties(Arrow::compute PROPERTIES
  IMPORTED_LOCATION "${CALIDAD_ARROW_DIR}/lib/libarrow_compute.so.${CALIDAD_ARROW_SO}"
  IMPORTED_SONAME "libarrow_compute.so.${CALIDAD_ARROW_SO}"
  INTERFACE_LINK_LIBRARIES Arrow::arrow)
add_library(Arrow::parquet SHARED IMPORTED GLOBAL)
set_target_properties(Arrow::parquet PROPERTIES
  IMPORTED_LOCATION "${CALIDAD_ARROW_DIR}/lib/libparquet.so.${CALIDAD_ARROW_SO}"
  IMPORTED_SONAME "libparquet.so.${CALIDAD_ARROW_SO}"
  INTERFACE_LINK_LIBRARIES Arrow::arrow)

find_package(ICU 72 REQUIRED COMPONENTS uc)
find_package(EXPAT REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
