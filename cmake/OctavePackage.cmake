# The Octave package: `octave_package` (part of `all`) assembles
# <build>/siftcast-<version>.tar.gz, which `pkg install` builds from source
# with mkoctfile. Its tests are the Octave tests of this tree, with the
# reference functions they call folded in.
set(OCTAVE_PACKAGE ${PROJECT_BINARY_DIR}/siftcast-${PROJECT_VERSION}.tar.gz)
string(TIMESTAMP PACKAGE_DATE "%Y-%m-%d" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/octave/DESCRIPTION.in
  ${PROJECT_BINARY_DIR}/package/DESCRIPTION @ONLY)

set(package_inputs
  ${PROJECT_SOURCE_DIR}/packaging/octave/Makefile
  ${PROJECT_SOURCE_DIR}/packaging/octave/FILES
  ${PROJECT_SOURCE_DIR}/packaging/octave/INDEX
  ${PROJECT_SOURCE_DIR}/NEWS
  ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_BINARY_DIR}/package/DESCRIPTION)
file(GLOB package_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/host/* ${PROJECT_SOURCE_DIR}/pairsift/* ${PROJECT_SOURCE_DIR}/ballcast/*
  ${PROJECT_SOURCE_DIR}/ballcast_columns/*
  ${PROJECT_SOURCE_DIR}/tests/octave/*.tst ${PROJECT_SOURCE_DIR}/tests/octave/ref_*.m)

add_custom_command(OUTPUT ${OCTAVE_PACKAGE}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DBINARY=${PROJECT_BINARY_DIR}
    -DARCHIVE=${OCTAVE_PACKAGE} -P ${PROJECT_SOURCE_DIR}/cmake/AssembleOctavePackage.cmake
  DEPENDS ${package_inputs} ${package_sources}
    ${PROJECT_SOURCE_DIR}/cmake/AssembleOctavePackage.cmake
  COMMENT "Assembling the Octave package siftcast-${PROJECT_VERSION}.tar.gz")
add_custom_target(octave_package ALL DEPENDS ${OCTAVE_PACKAGE})
