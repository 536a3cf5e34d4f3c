# The system as one static library per layer, calidad_<layer>. The table
# below is the whole layering: which folders of src/ a layer owns and which
# layers it may use. The build enforces it at compile time: a layer's sources
# (and whoever links the layer) see only the headers of the folders of that
# layer and of the layers it uses, so an #include of a higher layer does not
# compile.
#
# How: every layer gets an include root in the build tree,
# layers/<layer>/<folder> -> src/<folder>, one symbolic link per folder it
# owns; the root is a PUBLIC include directory of calidad_<layer>, so linking
# a layer is what makes its headers visible. The includes of the code are
# written relative to src/ ("core/frame.h", "domain/io/csv/csv_reader.h"),
# which is exactly the shape of these roots. The top layer (run) owns "." and
# its root is src/ itself.
#
# A source belongs to the layer owning the deepest folder that holds it, so a
# new file or unit lands in its folder's layer without touching this table.
# A layer may see lower layers' folders through its own (domain owns domain/,
# which holds the reader wings); that only ever widens a layer downwards.
#
# Layers are declared bottom-up: a layer may only use layers declared before
# it, so the table has no cycle.

set(CALIDAD_LAYERS)
macro(calidad_layer name)
  cmake_parse_arguments(_layer "" "" "FOLDERS;USES;LIBS" ${ARGN})
  list(APPEND CALIDAD_LAYERS ${name})
  set(CALIDAD_LAYER_${name}_FOLDERS ${_layer_FOLDERS})
  set(CALIDAD_LAYER_${name}_USES ${_layer_USES})
  set(CALIDAD_LAYER_${name}_LIBS ${_layer_LIBS})
endmacro()

#             layer         folders of src/ it owns           layers it may use                 third-party libraries
calidad_layer(core         FOLDERS core                                                          LIBS Arrow::compute Arrow::arrow ICU::uc ${CALIDAD_ALLOCATOR_LIBS})
calidad_layer(conversion   FOLDERS domain/io/conversion      USES core)
calidad_layer(csv          FOLDERS domain/io/csv             USES core conversion)
calidad_layer(xlsx         FOLDERS domain/io/xlsx            USES core                           LIBS PkgConfig::LIBZIP EXPAT::EXPAT)
calidad_layer(parquet      FOLDERS domain/io/parquet         USES core                           LIBS Arrow::parquet)
calidad_layer(presentation FOLDERS presentation              USES core)
calidad_layer(validation   FOLDERS validation                USES core)
# Table schemas and their rules are one layer: rules read DataSchema and the
# tables (tabla_*) assemble rules, so the two folders use each other.
calidad_layer(schemas      FOLDERS domain/schemas domain/rules USES core presentation validation)
# The rest of the domain: configuration, the intake facade (domain/io/*),
# the orchestrator and the cross checks. The facade needs domain/config.h,
# which sits beside the orchestrator, so it stays in this layer.
calidad_layer(domain       FOLDERS domain                    USES schemas csv xlsx parquet conversion presentation validation core
                                                                                                 LIBS Arrow::parquet PkgConfig::XLSXWRITER)
calidad_layer(run          FOLDERS .                         USES domain)

# TEMPORARY, to be emptied: arrows against the table above that the code still
# has and that are being removed. Each entry "<layer> <layer it uses>" lets
# the first layer see and link the second. Delete an entry as soon as its
# include is gone; the list must end up empty.
set(CALIDAD_LAYER_ALLOWANCES)

# ---- the libraries ----------------------------------------------------------------

set(CALIDAD_LAYER_ROOTS "${CMAKE_BINARY_DIR}/layers")
# Links of an earlier configuration (a folder since dropped from the table)
# must not linger; removing a link never touches what it points to.
file(GLOB_RECURSE _old_links LIST_DIRECTORIES true "${CALIDAD_LAYER_ROOTS}/*")
foreach(path ${_old_links})
  if(IS_SYMLINK "${path}")
    file(REMOVE "${path}")
  endif()
endforeach()

# Every source of src/ goes to the layer owning its deepest folder. main()
# (src/calidad.cpp) is the programs' own.
file(GLOB_RECURSE _sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/*.cpp")
list(REMOVE_ITEM _sources "${CMAKE_SOURCE_DIR}/src/calidad.cpp")
# The platform layer has one implementation per operating system
# (src/core/platform/<system>/); only the target's is compiled.
if(WIN32)
  list(FILTER _sources EXCLUDE REGEX "/src/core/platform/posix/")
else()
  list(FILTER _sources EXCLUDE REGEX "/src/core/platform/windows/")
endif()
foreach(src ${_sources})
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}/src" "${src}")
  set(owner "")
  set(depth -1)
  foreach(layer ${CALIDAD_LAYERS})
    foreach(folder ${CALIDAD_LAYER_${layer}_FOLDERS})
      if(folder STREQUAL ".")
        set(len 0)
      else()
        string(LENGTH "${folder}/" len)
        string(SUBSTRING "${rel}" 0 ${len} prefix)
        if(NOT prefix STREQUAL "${folder}/")
          continue()
        endif()
      endif()
      if(len GREATER depth)
        set(owner ${layer})
        set(depth ${len})
      endif()
    endforeach()
  endforeach()
  list(APPEND _sources_of_${owner} "${src}")
endforeach()

set(CALIDAD_LAYER_LIBRARIES)
foreach(layer ${CALIDAD_LAYERS})
  set(lib calidad_${layer})
  if(NOT _sources_of_${layer})
    message(FATAL_ERROR "layer ${layer} has no sources in ${CALIDAD_LAYER_${layer}_FOLDERS}")
  endif()
  add_library(${lib} STATIC ${_sources_of_${layer}})
  list(APPEND CALIDAD_LAYER_LIBRARIES ${lib})
  target_compile_options(${lib} PRIVATE -Wall -Wextra)

  set(root "${CALIDAD_LAYER_ROOTS}/${layer}")
  foreach(folder ${CALIDAD_LAYER_${layer}_FOLDERS})
    if(folder STREQUAL ".")
      set(root "${CMAKE_SOURCE_DIR}/src")
    else()
      get_filename_component(parent "${root}/${folder}" DIRECTORY)
      file(MAKE_DIRECTORY "${parent}")
      file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/${folder}" "${root}/${folder}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${lib} PUBLIC "${root}")

  foreach(used ${CALIDAD_LAYER_${layer}_USES})
    if(NOT TARGET calidad_${used})
      message(FATAL_ERROR "layer ${layer} uses ${used}, which is not a layer declared before it")
    endif()
    target_link_libraries(${lib} PUBLIC calidad_${used})
  endforeach()
  foreach(entry ${CALIDAD_LAYER_ALLOWANCES})
    string(REPLACE " " ";" entry "${entry}")
    list(GET entry 0 from)
    list(GET entry 1 to)
    if(from STREQUAL layer)
      if(NOT to IN_LIST CALIDAD_LAYERS)
        message(FATAL_ERROR "allowance ${from} -> ${to}: ${to} is not a layer")
      endif()
      target_link_libraries(${lib} PUBLIC calidad_${to})
    endif()
  endforeach()
  target_link_libraries(${lib} PUBLIC ${CALIDAD_LAYER_${layer}_LIBS})
endforeach()

# The project root of a development build is found from this folder.
# The Windows program's own memcpy and kin must not be turned back into calls
# to themselves (windows/memory_functions.cpp).
if(WIN32)
  set_property(SOURCE "${CMAKE_SOURCE_DIR}/src/core/platform/windows/memory_functions.cpp" APPEND PROPERTY
    COMPILE_OPTIONS -fno-tree-loop-distribute-patterns -fno-builtin)
endif()
set_property(SOURCE "${CMAKE_SOURCE_DIR}/src/core/paths.cpp" APPEND PROPERTY
  COMPILE_DEFINITIONS CALIDAD_PATHS_SOURCE_DIR="${CMAKE_SOURCE_DIR}/src/core")
