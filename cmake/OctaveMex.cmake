# Builds MEX modules for GNU Octave wherever mkoctfile is found, with the
# include directories that mkoctfile reports. Octave resolves the MEX
# functions when it loads a module, so nothing of Octave is linked.
#
#   add_octave_mex(<name> <entry source> <core target>)
# makes target <name>_octave, which writes <name>.mex and copies the help
# file <name>/<name>.m beside it into OCTAVE_MEX_DIR.

find_program(MKOCTFILE NAMES mkoctfile)
set(OCTAVE_MEX_FOUND FALSE)
set(OCTAVE_MEX_DIR ${PROJECT_BINARY_DIR}/octave)

if(MKOCTFILE)
  execute_process(COMMAND ${MKOCTFILE} -p INCFLAGS
    OUTPUT_VARIABLE _octave_incflags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _octave_rc)
  if(_octave_rc EQUAL 0)
    separate_arguments(_octave_incflags UNIX_COMMAND "${_octave_incflags}")
    set(OCTAVE_INCLUDE_DIRS "")
    foreach(flag ${_octave_incflags})
      string(REGEX REPLACE "^-I" "" dir "${flag}")
      list(APPEND OCTAVE_INCLUDE_DIRS "${dir}")
    endforeach()
    set(OCTAVE_MEX_FOUND TRUE)
    message(STATUS "Octave MEX modules: ${OCTAVE_MEX_DIR} (headers ${OCTAVE_INCLUDE_DIRS})")
  endif()
endif()

function(add_octave_mex name source core)
  set(target ${name}_octave)
  add_library(${target} MODULE ${source})
  target_include_directories(${target} PRIVATE ${OCTAVE_INCLUDE_DIRS})
  target_link_libraries(${target} PRIVATE ${core} mex_host)
  target_compile_options(${target} PRIVATE ${SIFTCAST_WARNINGS})
  # mexFunction is the only export: a version script where the linker
  # writes ELF; elsewhere Octave's own mkoctfile decides.
  if(NOT APPLE AND NOT WIN32)
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${PROJECT_SOURCE_DIR}/host/mexFunction.map"
      "LINKER:-Bsymbolic")
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".mex" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${OCTAVE_MEX_DIR}
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/host/mexFunction.map)
  # The help file is a source of the target, so that a change to it alone
  # is copied too.
  add_custom_command(OUTPUT ${OCTAVE_MEX_DIR}/${name}.m
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${name}/${name}.m ${OCTAVE_MEX_DIR}/${name}.m
    DEPENDS ${PROJECT_SOURCE_DIR}/${name}/${name}.m)
  set_source_files_properties(${OCTAVE_MEX_DIR}/${name}.m PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${OCTAVE_MEX_DIR}/${name}.m)
endfunction()
