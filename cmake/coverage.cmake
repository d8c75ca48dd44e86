# The coverage target of a TVX_COVERAGE build: clears the counts of earlier
# runs, runs the whole suite, then reports on the module's own code.
find_program(TVX_GCOVR gcovr REQUIRED)
set(TVX_COVERAGE_JOBS 8 CACHE STRING "Parallel tests the coverage target runs")
add_custom_target(coverage
  COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DSOURCE=${CMAKE_SOURCE_DIR}
          -DGCOVR=${TVX_GCOVR} -DCTEST=${CMAKE_CTEST_COMMAND} -DJOBS=${TVX_COVERAGE_JOBS}
          -P ${CMAKE_SOURCE_DIR}/cmake/coverage-run.cmake
  USES_TERMINAL
  COMMENT "Running the suite and reporting the module's coverage"
  VERBATIM)
add_dependencies(coverage tavelnix module_tests host_tests helper_tests runner_tests tavelnix-run
  tavelnix-fuzz)

# The same report of the module target's corpus alone (fuzz/corpus/module),
# under <build>/coverage-corpus/.
add_custom_target(coverage-corpus
  COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DSOURCE=${CMAKE_SOURCE_DIR}
          -DGCOVR=${TVX_GCOVR} -DOUTPUT=coverage-corpus
          "-DREPLAY=$<TARGET_FILE:tavelnix-fuzz-replay-module>;${CMAKE_SOURCE_DIR}/fuzz/corpus/module"
          -P ${CMAKE_SOURCE_DIR}/cmake/coverage-run.cmake
  USES_TERMINAL
  COMMENT "Replaying the module target's corpus and reporting the module's coverage"
  VERBATIM)
add_dependencies(coverage-corpus tavelnix-fuzz-replay-module)
