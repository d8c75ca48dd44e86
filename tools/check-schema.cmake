# Every example's JSON, with and without the trace, that of the reader's
# seed scripts and that of every way a run fails (tools/tests/json-failures:
# a script error, a failed expectation, one only the run can tell, and every
# early end of the command below) is one document that validates against
# docs/run.schema.json.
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
# Every way the command ends before a run can begin, with --json: one
# document all the same, the failure its one event, and the exit status the
# command has without --json. NAME|STATUS|ARGUMENTS (split at commas; EMPTY
# is an empty argument), run in tools/tests/json-failures.
set(failures_dir ${SOURCE}/tools/tests/json-failures)
set(early_ends
  "unknown_option|2|--json,--no-such-option"
  "unknown_option_json_given_a_value|2|--json=yes,--no-such-option"
  "unknown_option_json_given_twice|2|--json=no,--json,--no-such-option"
  "no_script|2|--json"
  "empty_module_path|2|--json,--module,EMPTY,failed_expectation.call"
  "bad_float_state|2|--json,--float-state,zz,failed_expectation.call"
  "standard_input_twice|2|--json,-,-"
  "json_with_text_output|2|--json,--dot,failed_expectation.call"
  "json_with_version|2|--json,--version"
  "script_syntax_error|2|--json,failed_expectation.call,syntax_error.call"
  "syntax_error_with_expect_output|2|--json,--expect-output,failed_expectation.call,syntax_error.call"
  "missing_script|3|--json,no-such-script.call"
  "script_is_a_folder|3|--json,."
  "expected_output_unreadable|3|--json,--expect-output,no-such-output.json,failed_expectation.call"
  "module_refused|3|--json,--module,failed_expectation.call,failed_expectation.call")
foreach(row ${early_ends})
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 status)
  list(GET fields 2 arguments)
  string(REPLACE "," " " arguments "${arguments}")
  string(REPLACE "EMPTY" "\"\"" arguments "${arguments}")
  set(document ${WORK}/schema-early-${name}.json)
  # An empty argument survives only inside a command line cmake evaluates.
  cmake_language(EVAL CODE "execute_process(COMMAND \"${RUNNER}\" ${arguments}
    WORKING_DIRECTORY \"${failures_dir}\" INPUT_FILE /dev/null OUTPUT_FILE \"${document}\"
    RESULT_VARIABLE code ERROR_VARIABLE errors)")
  if(NOT code STREQUAL status)
    message(FATAL_ERROR "early end ${name}: tavelnix-run ${arguments} ended with ${code}, not ${status}:\n${errors}")
  endif()
  file(READ ${document} text)
  string(JSON events ERROR_VARIABLE problem LENGTH "${text}" events)
  if(problem OR NOT events EQUAL 1)
    message(FATAL_ERROR "early end ${name}: not one document with one event (${problem}):\n${text}")
  endif()
  string(JSON kind GET "${text}" events 0 event)
  if(NOT kind STREQUAL "error")
    message(FATAL_ERROR "early end ${name}: its one event is ${kind}, not an error:\n${text}")
  endif()
  list(APPEND documents ${document})
endforeach()

execute_process(COMMAND ${PYTHON} ${SOURCE}/tools/validate-json.py ${SOURCE}/docs/run.schema.json
                        ${documents} RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the runner's JSON does not validate against docs/run.schema.json (above)")
endif()
