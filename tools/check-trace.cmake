# Makes one trace with the current module and compares it byte for byte
# with its golden file, recorded with the last landed module.
# -DRUNNER -DFUZZER -DMODULE -DEXAMPLES -DGOLDEN -DWORK -DNAME, and
# -DRUN_OPTIONS (;-separated runner options) for an example's trace.
include(${CMAKE_CURRENT_LIST_DIR}/trace-command.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/compare-golden.cmake)
set(TVX_TRACE_RUN_OPTIONS ${RUN_OPTIONS})
tvx_run_trace("${RUNNER}" "${FUZZER}" "${MODULE}" ${EXAMPLES} ${WORK} ${NAME} output)
tvx_compare_with_golden("${output}" ${GOLDEN}/${NAME}
  "The module must make the same service calls and allocations as the one the golden traces were "
  "recorded with. tools/compare-modules shows the difference between two builds.")
