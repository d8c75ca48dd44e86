# How a golden trace is made; shared by the check and the regeneration so
# the two cannot differ. A golden trace is one of
#   NAME.trace        tavelnix-run --check --trace NAME.call (an example)
#   NAME.trace.json   the same with --json
#   fuzz-seed-N.trace tavelnix-fuzz --seed N --trace, over few calls so the
#                     files stay small
#   fuzz-ROUTINE.trace tavelnix-fuzz --seed 1 --routines ROUTINE --trace: a
#                     routine of added_routines (fuzz/call_shapes.h), one
#                     file each in tests/traces (docs/design.md)
set(TVX_TRACE_FUZZ_SEEDS 1 2 3)
set(TVX_TRACE_FUZZ_CALLS 400)
set(TVX_TRACE_GOLDEN_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/traces)

function(tvx_trace_names examples out_var)
  file(GLOB scripts ${examples}/*.call)
  set(names)
  foreach(script ${scripts})
    get_filename_component(name ${script} NAME_WE)
    list(APPEND names ${name}.trace ${name}.trace.json)
  endforeach()
  foreach(seed ${TVX_TRACE_FUZZ_SEEDS})
    list(APPEND names fuzz-seed-${seed}.trace)
  endforeach()
  file(GLOB routine_traces RELATIVE ${TVX_TRACE_GOLDEN_DIR} ${TVX_TRACE_GOLDEN_DIR}/fuzz-INSERT_*.trace)
  list(APPEND names ${routine_traces})
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# MODULE empty: the module each program loads by default. EMULATOR, when
# set, runs the programs (Wine for a Windows build).
function(tvx_run_trace runner fuzzer module examples work name out_var)
  set(module_args)
  if(module)
    set(module_args --module ${module})
  endif()
  if(name MATCHES "^fuzz-(seed-([0-9]+)|([A-Z_]+))\\.trace$")
    set(file ${work}/${name}.out)
    if(CMAKE_MATCH_2)
      set(fuzz_args --seed ${CMAKE_MATCH_2})
    else()
      set(fuzz_args --seed 1 --routines ${CMAKE_MATCH_3})
    endif()
    execute_process(COMMAND ${EMULATOR} ${fuzzer} ${fuzz_args} --iterations ${TVX_TRACE_FUZZ_CALLS}
                            ${module_args} --trace ${file}
      OUTPUT_VARIABLE ignored ERROR_VARIABLE errors RESULT_VARIABLE code)
    if(NOT code EQUAL 0)
      message(FATAL_ERROR "tavelnix-fuzz for ${name} ended with ${code}:\n${errors}")
    endif()
    file(READ ${file} output)
    file(REMOVE ${file})
  elseif(name MATCHES "^(.+)\\.trace(\\.json)?$")
    set(args --check --trace)
    if(CMAKE_MATCH_2)
      list(APPEND args --json)
    endif()
    # TVX_TRACE_RUN_OPTIONS, when the caller sets it: how the host enters
    # the module (--stack-offset, --float-state), which changes no trace.
    execute_process(COMMAND ${EMULATOR} ${runner} ${args} ${module_args} ${TVX_TRACE_RUN_OPTIONS} ${CMAKE_MATCH_1}.call
      WORKING_DIRECTORY ${examples}
      OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE code)
    if(NOT code MATCHES "^[01]$")
      message(FATAL_ERROR "tavelnix-run ${args} ${CMAKE_MATCH_1}.call ended with ${code}:\n${errors}")
    endif()
    # A Windows console ends its lines with CR LF; a trace itself never holds
    # a CR, since texts are written escaped.
    string(REPLACE "\r\n" "\n" output "${output}")
  else()
    message(FATAL_ERROR "${name} is no golden trace name")
  endif()
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()
