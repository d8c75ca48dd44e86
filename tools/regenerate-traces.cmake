# Rewrites the golden traces in tests/traces from a module: the last landed
# one, which the suite's current module must match.
# -DRUNNER -DFUZZER -DMODULE (else $ENV{TVX_TRACE_MODULE}, else the built one) -DEXAMPLES -DGOLDEN -DWORK
include(${CMAKE_CURRENT_LIST_DIR}/trace-command.cmake)
if(NOT MODULE)
  set(MODULE "$ENV{TVX_TRACE_MODULE}")
endif()
tvx_trace_names(${EXAMPLES} names)
foreach(name ${names})
  tvx_run_trace("${RUNNER}" "${FUZZER}" "${MODULE}" ${EXAMPLES} ${WORK} ${name} output)
  file(WRITE ${GOLDEN}/${name} "${output}")
  message(STATUS "wrote ${GOLDEN}/${name}")
endforeach()
message(STATUS "recorded with ${MODULE}")
