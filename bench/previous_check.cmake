# The benchmark beside an earlier version, with this tree standing in for
# that version: it is configured as a project of its own whose previous
# version is this very source, its cores built under the renamed names
# (the symbol check runs as they are linked) and one of their timings run.
# So a change that breaks scripts/bench.sh --previous for the next version
# fails here first. Usage: cmake -DSOURCE=<tree> -DBINARY=<dir> -P previous_check.cmake
foreach(step
    "${CMAKE_COMMAND};-S;${SOURCE};-B;${BINARY};-DCMAKE_BUILD_TYPE=Release;-DBUILD_TESTING=OFF;-DBUILD_BENCHMARKS=ON;-DBENCH_PREVIOUS_SOURCE=${SOURCE}"
    "${CMAKE_COMMAND};--build;${BINARY};--target;core_bench;--parallel"
    "${BINARY}/bench/core_bench;--benchmark_filter=^previous/select_matches/distinct/10000$;--benchmark_min_time=0.000001;--benchmark_color=false")
  execute_process(COMMAND ${step} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    message(FATAL_ERROR "${step}\n${out}")
  endif()
endforeach()
if(NOT out MATCHES "previous/select_matches/distinct/10000")
  message(FATAL_ERROR "the earlier version's core did not run:\n${out}")
endif()
