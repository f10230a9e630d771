# MATLAB modules from the same entry points and cores, where CMake's
# FindMatlab finds MATLAB (it is not found on the machines we test on).
# MX_COMPAT_32 selects the 32-bit-compatible array API that the entry points
# use, as mex -compatibleArrayDims does; -ffp-contract=off comes from the
# project's compile options. Output: <build>/matlab/<name>.<mexext> with the
# help file beside it.
find_package(Matlab QUIET COMPONENTS MX_LIBRARY)
if(Matlab_FOUND)
  # libut answers the interrupt query (Ctrl-C) that the entry points ask.
  find_library(MATLAB_UT_LIBRARY NAMES ut libut
    HINTS ${Matlab_ROOT_DIR}/bin/glnxa64 ${Matlab_ROOT_DIR}/bin/maci64 ${Matlab_ROOT_DIR}/bin/maca64
      ${Matlab_ROOT_DIR}/extern/lib/win64/microsoft ${Matlab_ROOT_DIR}/extern/lib/win64/mingw64)
  foreach(module ${SIFTCAST_MODULES})
    matlab_add_mex(NAME ${module}_matlab MODULE
      SRC ${PROJECT_SOURCE_DIR}/${module}/${module}_mex.cpp
      OUTPUT_NAME ${module}
      DOCUMENTATION ${PROJECT_SOURCE_DIR}/${module}/${module}.m
      LINK_TO ${module}_core mex_host ${MATLAB_UT_LIBRARY})
    target_compile_definitions(${module}_matlab PRIVATE MX_COMPAT_32)
    set_target_properties(${module}_matlab PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/matlab)
  endforeach()
  message(STATUS "MATLAB modules: ${PROJECT_BINARY_DIR}/matlab (MATLAB ${Matlab_VERSION_STRING})")
else()
  list(APPEND SIFTCAST_LEFT_OUT "the MATLAB modules (MATLAB not found)")
endif()
