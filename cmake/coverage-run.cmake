# Runs the suite of a coverage build from clean counts and writes the report
# of the module's code (bridge/, frame/, support/, routines/): HTML under
# <build>/coverage/, the summary on the terminal.
#   cmake -DBUILD=dir -DSOURCE=dir -DGCOVR=path -DCTEST=path [-DJOBS=n] [-DREPLAY=cmd;args] -P coverage-run.cmake
# REPLAY, when given, runs instead of the suite (the fuzz corpus replayed).
if(NOT JOBS)
  set(JOBS 8)
endif()
file(GLOB_RECURSE old_counts "${BUILD}/*.gcda")
if(old_counts)
  file(REMOVE ${old_counts})
endif()

if(REPLAY)
  execute_process(COMMAND ${REPLAY} WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE suite_rc)
else()
  execute_process(COMMAND ${CTEST} --test-dir ${BUILD} -j ${JOBS} --output-on-failure
                  RESULT_VARIABLE suite_rc)
endif()

if(NOT OUTPUT)
  set(OUTPUT coverage)
endif()
file(MAKE_DIRECTORY "${BUILD}/${OUTPUT}")
execute_process(
  COMMAND ${GCOVR} --root ${SOURCE} --object-directory ${BUILD}
          --filter "${SOURCE}/(bridge|frame|support|routines)/"
          --exclude-throw-branches
          --html-details "${BUILD}/${OUTPUT}/index.html"
          --txt "${BUILD}/${OUTPUT}/summary.txt"
          --json "${BUILD}/${OUTPUT}/coverage.json"
          --print-summary
  RESULT_VARIABLE gcovr_rc)
if(NOT gcovr_rc EQUAL 0)
  message(FATAL_ERROR "gcovr failed (${gcovr_rc})")
endif()
message(STATUS "coverage report: ${BUILD}/${OUTPUT}/index.html")
if(NOT suite_rc EQUAL 0)
  message(FATAL_ERROR "the run under coverage failed (${suite_rc}); the figures above are of what ran")
endif()
