# libFuzzer targets, one executable fuzz_<name> per entry of FUZZ_TARGETS
# (fuzz/entries.h). Needs clang (CMAKE_CXX_COMPILER=clang++) with its fuzzer
# runtime (Debian: libclang-rt-14-dev); CALIDAD_FUZZ turns CALIDAD_SANITIZE
# on, so every library of ours is built with ASan and UBSan, and here also
# with the coverage instrumentation the fuzzer steers by.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "CALIDAD_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
endif()

set(CALIDAD_FUZZ_TARGETS
  names xlsx_zip xlsx_package xlsx_sheet xlsx_scan xlsx_shared_strings date_format xlsx_cells
  csv_detection csv_read conversion)

foreach(lib calidad_core calidad_fuzz_entries)
  target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
endforeach()

foreach(name ${CALIDAD_FUZZ_TARGETS})
  add_executable(fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/target_main.cpp)
  target_compile_definitions(fuzz_${name} PRIVATE CALIDAD_FUZZ_TARGET="${name}")
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE calidad_fuzz_entries)
endforeach()
add_custom_target(fuzz_all)
list(TRANSFORM CALIDAD_FUZZ_TARGETS PREPEND fuzz_ OUTPUT_VARIABLE CALIDAD_FUZZ_EXECUTABLES)
add_dependencies(fuzz_all ${CALIDAD_FUZZ_EXECUTABLES})
