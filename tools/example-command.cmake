# How an example is run for its expected outputs; shared by the check and
# the regeneration so the two cannot differ.
function(tvx_run_example runner examples name view out_var code_var)
  set(args --check)
  if(view STREQUAL "json")
    list(APPEND args --json)
  endif()
  execute_process(COMMAND ${runner} ${args} ${name}.call
    WORKING_DIRECTORY ${examples}
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE code)
  if(NOT code MATCHES "^[01]$")
    message(FATAL_ERROR "tavelnix-run ${args} ${name}.call ended with ${code}:\n${errors}")
  endif()
  set(${out_var} "${output}" PARENT_SCOPE)
  set(${code_var} "${code}" PARENT_SCOPE)
endfunction()

function(tvx_expected_file examples name view out_var)
  if(view STREQUAL "json")
    set(${out_var} ${examples}/${name}.json PARENT_SCOPE)
  else()
    set(${out_var} ${examples}/${name}.out PARENT_SCOPE)
  endif()
endfunction()
