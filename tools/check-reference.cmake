# docs/routines.md must be what the runner generates from the module's tables.
# -DRUNNER -DDOCS
execute_process(COMMAND ${RUNNER} --reference OUTPUT_VARIABLE output RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "tavelnix-run --reference ended with ${code}")
endif()
file(READ ${DOCS}/routines.md expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "${DOCS}/routines.md differs from what tavelnix-run --reference generates; "
    "build the target tavelnix-regenerate and review the diff")
endif()
