# The Octave package: `octave_package` (part of `all`) writes
# <build>/siftcast-<version>.tar.gz with scripts/package.sh, which
# `pkg install` builds from source with mkoctfile. Its tests are the Octave
# tests of this tree, with the reference functions they call folded in, at
# the end of each module's help file.
find_program(BASH NAMES bash)
if(NOT BASH)
  list(APPEND SIFTCAST_LEFT_OUT "the Octave package (bash not found)")
  return()
endif()
set(OCTAVE_PACKAGE ${PROJECT_BINARY_DIR}/siftcast-${PROJECT_VERSION}.tar.gz)
list(TRANSFORM SIFTCAST_MODULES PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE module_dirs)
list(TRANSFORM module_dirs APPEND /* OUTPUT_VARIABLE module_files)
file(GLOB package_inputs CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/packaging/octave/* ${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/VERSION ${PROJECT_SOURCE_DIR}/modules.txt
  ${PROJECT_SOURCE_DIR}/scripts/package.sh ${PROJECT_SOURCE_DIR}/host/* ${PROJECT_SOURCE_DIR}/common/* ${module_files}
  ${PROJECT_SOURCE_DIR}/tests/octave/*.tst ${PROJECT_SOURCE_DIR}/tests/octave/ref_*.m)
add_custom_command(OUTPUT ${OCTAVE_PACKAGE}
  COMMAND ${BASH} ${PROJECT_SOURCE_DIR}/scripts/package.sh --no-install ${PROJECT_BINARY_DIR}
  DEPENDS ${package_inputs}
  COMMENT "Writing the Octave package siftcast-${PROJECT_VERSION}.tar.gz")
add_custom_target(octave_package ALL DEPENDS ${OCTAVE_PACKAGE})
