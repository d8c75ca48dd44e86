# The time of a chain of packages, each nested in the one before, built by
# a call script, at several depths; run by hand (the target
# tavelnix-bench-chain), never as a test. Each call walks the package list
# and the entry list as the host's layout demands, so the time grows with
# the square of the depth, with a small constant; the output does not.
# -DRUNNER -DWORK [-DDEPTHS=1000;10000;100000]
include(${CMAKE_CURRENT_LIST_DIR}/chain-script.cmake)
if(NOT DEPTHS)
  set(DEPTHS 1000 10000 100000)
endif()
foreach(depth ${DEPTHS})
  set(script ${WORK}/bench-chain-${depth}.call)
  tvx_write_chain_script(${script} ${depth})
  string(TIMESTAMP start "%s%f")
  execute_process(COMMAND ${RUNNER} ${script} OUTPUT_FILE ${script}.out RESULT_VARIABLE code)
  string(TIMESTAMP end "%s%f")
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "a chain of ${depth}: exit status ${code}")
  endif()
  math(EXPR ms "(${end} - ${start}) / 1000")
  file(SIZE ${script}.out bytes)
  message(STATUS "chain of ${depth} packages: ${ms} ms, ${bytes} bytes of output")
endforeach()
