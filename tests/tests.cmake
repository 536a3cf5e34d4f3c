# One test executable per tests/**/*_test.cpp, so a unit can be built and run
# alone (ninja core_logger_test). Each one links the smallest layer library
# that covers it, chosen by its folder (table below), and so sees only the
# headers of that layer and the layers below (cmake/layers.cmake).
find_package(GTest REQUIRED)
include(GoogleTest)

# ---- shared helpers (tests/support/) -------------------------------------------
# Split by what they include: most need the core layer only; the date formats
# the conversion layer; the workbook fixtures only the core's path text
# (libxlsxwriter and libzip write the files); the report text helpers build
# on the run layer (app.h).
set(CALIDAD_SUPPORT_XLSX ${CMAKE_SOURCE_DIR}/tests/support/xlsx_fixtures.cpp)
set(CALIDAD_SUPPORT_RUN ${CMAKE_SOURCE_DIR}/tests/support/report_text.cpp)
set(CALIDAD_SUPPORT_CONVERSION ${CMAKE_SOURCE_DIR}/tests/support/date_formats.cpp)
set(CALIDAD_SUPPORT_SHEET ${CMAKE_SOURCE_DIR}/tests/support/sheet_text.cpp)
set(CALIDAD_SUPPORT_INTAKE ${CMAKE_SOURCE_DIR}/tests/support/intake_fixtures.cpp)
# What differs between the systems is in support_posix.cpp and
# support_windows.cpp, of which the build takes the target's; the Windows
# stand-in for the desktop's opener is a program of its own.
set(CALIDAD_SUPPORT_POSIX ${CMAKE_SOURCE_DIR}/tests/support/support_posix.cpp)
set(CALIDAD_SUPPORT_WINDOWS ${CMAKE_SOURCE_DIR}/tests/support/support_windows.cpp)
set(CALIDAD_OPENER_STAND_IN ${CMAKE_SOURCE_DIR}/tests/support/opener_stand_in.cpp)
file(GLOB_RECURSE CALIDAD_SUPPORT_CORE CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
list(REMOVE_ITEM CALIDAD_SUPPORT_CORE ${CALIDAD_SUPPORT_XLSX} ${CALIDAD_SUPPORT_RUN} ${CALIDAD_SUPPORT_CONVERSION}
  ${CALIDAD_SUPPORT_SHEET} ${CALIDAD_SUPPORT_INTAKE} ${CALIDAD_SUPPORT_POSIX} ${CALIDAD_SUPPORT_WINDOWS}
  ${CALIDAD_OPENER_STAND_IN})

if(WIN32)
  add_library(calidad_test_support STATIC ${CALIDAD_SUPPORT_CORE} ${CALIDAD_SUPPORT_WINDOWS})
  add_executable(calidad_opener_stand_in ${CALIDAD_OPENER_STAND_IN})
  target_link_options(calidad_opener_stand_in PRIVATE -municode)
  add_dependencies(calidad_test_support calidad_opener_stand_in)
  target_compile_definitions(calidad_test_support PRIVATE
    CALIDAD_OPENER_STAND_IN="$<TARGET_FILE:calidad_opener_stand_in>")
  target_link_libraries(calidad_test_support PUBLIC psapi advapi32)
else()
  add_library(calidad_test_support STATIC ${CALIDAD_SUPPORT_CORE} ${CALIDAD_SUPPORT_POSIX})
endif()
target_include_directories(calidad_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(calidad_test_support PUBLIC calidad_core GTest::gtest)
target_compile_definitions(calidad_test_support PUBLIC
  CALIDAD_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  CALIDAD_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")

add_library(calidad_test_xlsx_fixtures STATIC ${CALIDAD_SUPPORT_XLSX})
target_include_directories(calidad_test_xlsx_fixtures PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(calidad_test_xlsx_fixtures PUBLIC calidad_test_support PkgConfig::XLSXWRITER PkgConfig::LIBZIP)

# The date formats the conversion tests share (the conversion layer's parsers).
add_library(calidad_test_conversion STATIC ${CALIDAD_SUPPORT_CONVERSION})
target_link_libraries(calidad_test_conversion PUBLIC calidad_test_support calidad_conversion)

# Decoded sheets as text (the XLSX wing's sheet types).
add_library(calidad_test_sheet STATIC ${CALIDAD_SUPPORT_SHEET})
target_link_libraries(calidad_test_sheet PUBLIC calidad_test_support calidad_xlsx)

# The schema and error helpers of the reading and conversion tests.
add_library(calidad_test_intake STATIC ${CALIDAD_SUPPORT_INTAKE})
target_link_libraries(calidad_test_intake PUBLIC calidad_test_support calidad_schemas)

add_library(calidad_test_report STATIC ${CALIDAD_SUPPORT_RUN})
target_link_libraries(calidad_test_report PUBLIC calidad_test_support calidad_run)

# ---- which library each test links -----------------------------------------------
# "<path under tests/> <library> [more libraries]": a test takes the row with
# the longest path that starts its own path ("." matches every test). A row
# may name a single file. calidad_packaged among the libraries marks the tests
# that start the packaged program: they get its path (CALIDAD_PACKAGED_EXE)
# and build it first; no other test depends on it.
set(CALIDAD_TEST_LAYERS
  "core                         calidad_core"
  "core/arrow_parquet_test.cpp  calidad_parquet"
  "presentation                 calidad_presentation"
  "validation                   calidad_validation"
  "domain/io/conversion         calidad_conversion calidad_test_conversion"
  "domain/io/lectores_test.cpp  calidad_domain calidad_test_xlsx_fixtures calidad_test_intake"
  "domain/io/conversion_tipos_test.cpp calidad_domain calidad_test_conversion calidad_test_intake"
  "domain/io/csv                calidad_csv"
  "domain/io/parquet            calidad_parquet"
  "domain/io/xlsx               calidad_xlsx calidad_test_xlsx_fixtures calidad_test_sheet"
  "domain/schemas               calidad_schemas"
  "domain/rules                 calidad_schemas"
  "domain                       calidad_domain calidad_test_xlsx_fixtures"
  "fuzz_regressions_test.cpp    calidad_fuzz_entries"
  ".                            calidad_run"
  "validation_run_test.cpp      calidad_run calidad_test_report"
  "e2e                          calidad_run calidad_test_report calidad_test_xlsx_fixtures calidad_packaged"
)

file(GLOB_RECURSE CALIDAD_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
foreach(src ${CALIDAD_TEST_SOURCES})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${src})
  string(REPLACE "/" "_" name "${rel}")
  string(REPLACE ".cpp" "" name "${name}")

  set(libs "")
  set(depth -1)
  foreach(row ${CALIDAD_TEST_LAYERS})
    string(REGEX REPLACE " +" ";" row "${row}")
    list(POP_FRONT row path)
    if(path STREQUAL ".")
      set(len 0)
    else()
      if(path MATCHES "\\.cpp$")
        set(key "${path}")
      else()
        set(key "${path}/")
      endif()
      string(LENGTH "${key}" len)
      string(SUBSTRING "${rel}" 0 ${len} prefix)
      if(NOT prefix STREQUAL key)
        continue()
      endif()
    endif()
    if(len GREATER depth)
      set(libs ${row})
      set(depth ${len})
    endif()
  endforeach()

  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE calidad_test_support GTest::gtest_main)
  foreach(lib ${libs})
    if(lib STREQUAL "calidad_packaged")
      add_dependencies(${name} calidad_packaged)
      target_compile_definitions(${name} PRIVATE CALIDAD_PACKAGED_EXE="$<TARGET_FILE:calidad_packaged>")
    else()
      target_link_libraries(${name} PRIVATE ${lib})
    endif()
  endforeach()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endforeach()

# The end-to-end run of the bundled sample data needs its generator.
if(TARGET e2e_run_test AND TARGET calidad_sample_data)
  target_compile_definitions(e2e_run_test PRIVATE CALIDAD_SAMPLE_TOOL="$<TARGET_FILE:calidad_sample_data>")
  add_dependencies(e2e_run_test calidad_sample_data)
endif()
