# A chain of packages, each nested in the one before, built by a call
# script: the run must end normally and its output must grow in proportion
# to the packages, not to their depth.
# -DRUNNER -DWORK -DDEPTH
include(${CMAKE_CURRENT_LIST_DIR}/chain-script.cmake)
function(chain_output depth out_size)
  set(script ${WORK}/chain-${depth}.call)
  tvx_write_chain_script(${script} ${depth})
  execute_process(COMMAND ${RUNNER} ${script} RESULT_VARIABLE code
                  OUTPUT_FILE ${script}.out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "a chain of ${depth} packages: exit status ${code}\n${err}")
  endif()
  file(SIZE ${script}.out size)
  file(STRINGS ${script}.out ends REGEX "^package ${depth}( |$)")
  if(NOT ends)
    message(FATAL_ERROR "a chain of ${depth} packages: the deepest package is not shown")
  endif()
  set(${out_size} ${size} PARENT_SCOPE)
endfunction()

chain_output(1000 small)
chain_output(${DEPTH} large)
# Longer identifiers make each line a little longer; growing with the depth
# would make it a hundred times longer.
math(EXPR allowed "${small} * (${DEPTH} / 1000) * 5 / 4")
message(STATUS "1000 packages: ${small} bytes; ${DEPTH} packages: ${large} bytes")
if(large GREATER allowed)
  message(FATAL_ERROR "the output grows faster than the packages: ${large} bytes for ${DEPTH}, "
                      "more than 1.25 times ${DEPTH}/1000 times the ${small} bytes for 1000")
endif()
