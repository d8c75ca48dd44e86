# Makes one trace with the current module and compares it byte for byte
# with its golden file, recorded with the last landed module.
# -DRUNNER -DFUZZER -DMODULE -DEXAMPLES -DGOLDEN -DWORK -DNAME
include(${CMAKE_CURRENT_LIST_DIR}/trace-command.cmake)
tvx_run_trace("${RUNNER}" "${FUZZER}" "${MODULE}" ${EXAMPLES} ${WORK} ${NAME} output)
set(golden_file ${GOLDEN}/${NAME})
if(NOT EXISTS ${golden_file})
  message(FATAL_ERROR "${golden_file} is missing; build the target tavelnix-regenerate-traces to make it")
endif()
file(READ ${golden_file} expected)
if(NOT output STREQUAL expected)
  string(RANDOM LENGTH 8 tag)
  set(actual_file ${WORK}/${NAME}.${tag}.actual)
  file(WRITE ${actual_file} "${output}")
  # Straight to the test's output: a message would rewrap the lines.
  execute_process(COMMAND diff -u ${golden_file} ${actual_file})
  file(REMOVE ${actual_file})
  message(FATAL_ERROR "the trace ${NAME} of the current module differs from ${golden_file} (diff above). "
    "The module must make the same service calls and allocations as the one the golden traces were "
    "recorded with; tools/compare-modules shows the difference between two builds.")
endif()
