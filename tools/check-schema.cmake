# Every example's JSON, with and without the trace, that of the reader's
# seed scripts and that of every way a run fails (tools/tests/json-failures:
# a script error, a failed expectation, one only the run can tell) is one
# document that validates against docs/run.schema.json.
# -DRUNNER -DPYTHON -DSOURCE -DWORK
file(GLOB examples ${SOURCE}/examples/*.call)
file(GLOB seeds ${SOURCE}/fuzz/corpus/script/*.call)
file(GLOB failures ${SOURCE}/tools/tests/json-failures/*.call)
set(documents)
foreach(script ${examples} ${seeds} ${failures})
  get_filename_component(name ${script} NAME_WE)
  get_filename_component(dir ${script} DIRECTORY)
  foreach(variant plain trace)
    set(args --check --json)
    if(variant STREQUAL "trace")
      list(APPEND args --trace)
    endif()
    set(document ${WORK}/schema-${name}-${variant}.json)
    execute_process(COMMAND ${RUNNER} ${args} ${name}.call WORKING_DIRECTORY ${dir}
                    OUTPUT_FILE ${document} RESULT_VARIABLE code ERROR_VARIABLE errors)
    if(NOT code MATCHES "^[012]$")
      message(FATAL_ERROR "tavelnix-run ${args} ${script} ended with ${code}:\n${errors}")
    endif()
    list(APPEND documents ${document})
  endforeach()
endforeach()
execute_process(COMMAND ${PYTHON} ${SOURCE}/tools/validate-json.py ${SOURCE}/docs/run.schema.json
                        ${documents} RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the runner's JSON does not validate against docs/run.schema.json (above)")
endif()
