# Runs the runner with one command line and checks its exit status and what
# it printed (standard output and error together).
# -DRUNNER -DARGS (a list joined by |) -DCODE -DMATCH (a regular expression)
# -DDIR (the directory it runs in) -DEMULATOR (empty natively)
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND ${EMULATOR} ${RUNNER} ${args} WORKING_DIRECTORY ${DIR} RESULT_VARIABLE code
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT code STREQUAL CODE)
  message(FATAL_ERROR "tavelnix-run ${args}: exit status ${code}, expected ${CODE}\n${out}")
endif()
if(NOT out MATCHES "${MATCH}")
  message(FATAL_ERROR "tavelnix-run ${args}: output does not match '${MATCH}':\n${out}")
endif()
