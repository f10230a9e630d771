# cmake -DSOURCE=<tree> -DBINARY=<build> -DARCHIVE=<file.tar.gz> -P AssembleOctavePackage.cmake
set(stage ${BINARY}/package/stage)
set(root ${stage}/siftcast)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${root}/src/help)

file(COPY ${BINARY}/package/DESCRIPTION ${SOURCE}/packaging/octave/INDEX ${SOURCE}/NEWS
  DESTINATION ${root})
file(COPY ${SOURCE}/LICENSE DESTINATION ${root})
file(RENAME ${root}/LICENSE ${root}/COPYING)
file(COPY ${SOURCE}/packaging/octave/Makefile ${SOURCE}/packaging/octave/FILES
  DESTINATION ${root}/src)
file(COPY ${SOURCE}/host DESTINATION ${root}/src)
foreach(module pairsift ballcast ballcast_columns)
  file(COPY ${SOURCE}/${module} DESTINATION ${root}/src FILES_MATCHING PATTERN "*.cpp" PATTERN "*.h")
  file(COPY ${SOURCE}/${module}/${module}.m DESTINATION ${root}/src/help)

  # <module>-tst: the module's tests, and its reference function as test
  # functions, so that pkg test finds them beside the module.
  file(READ ${SOURCE}/tests/octave/${module}.tst tests)
  if(NOT EXISTS ${SOURCE}/tests/octave/ref_${module}.m)
    file(WRITE ${root}/src/${module}-tst "${tests}")
    continue()
  endif()
  file(READ ${SOURCE}/tests/octave/ref_${module}.m functions)
  string(REGEX REPLACE "\n$" "" functions "${functions}")
  string(REPLACE "\n" "\n%! " functions "%! ${functions}")
  string(REPLACE "%! function" "%!function" functions "${functions}")
  string(REPLACE "%! endfunction" "%!endfunction" functions "${functions}")
  file(WRITE ${root}/src/${module}-tst "${functions}\n\n${tests}")
endforeach()

file(REMOVE ${ARCHIVE})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${ARCHIVE} siftcast
  WORKING_DIRECTORY ${stage} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not write ${ARCHIVE}")
endif()
