# Reads modules.txt: SIFTCAST_MODULES lists the modules in order, and for
# each module M, SIFTCAST_<M>_USES what its core builds on and
# SIFTCAST_<M>_SOURCES the sources of its own core (from the project root).
# siftcast_module_sources(<var> <module>) gives every source that a module's
# core needs, its own and those of the cores it builds on, entry point aside.
file(STRINGS ${PROJECT_SOURCE_DIR}/modules.txt _module_lines REGEX "^[a-z]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/modules.txt)
set(SIFTCAST_MODULES "")
foreach(_line ${_module_lines})
  separate_arguments(_fields UNIX_COMMAND "${_line}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _uses)
  list(SUBLIST _fields 2 -1 _sources)
  if(_uses STREQUAL "-")
    set(_uses "")
  else()
    string(REPLACE "," ";" _uses "${_uses}")
  endif()
  list(APPEND SIFTCAST_MODULES ${_name})
  set(SIFTCAST_${_name}_USES ${_uses})
  set(SIFTCAST_${_name}_SOURCES ${_sources})
endforeach()

function(siftcast_module_sources var module)
  set(all ${SIFTCAST_${module}_SOURCES})
  foreach(used ${SIFTCAST_${module}_USES})
    if(NOT used STREQUAL "threads")
      siftcast_module_sources(more ${used})
      list(APPEND all ${more})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES all)
  set(${var} ${all} PARENT_SCOPE)
endfunction()
