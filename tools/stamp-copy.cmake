# Copies the module to COPY and stamps both patch areas, for the traces that
# prove a stamped module behaves as the unstamped one.
# -DSTAMP -DMODULE -DCOPY [-DEMULATOR]
file(REMOVE ${COPY})
get_filename_component(dir ${COPY} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(COPY_FILE ${MODULE} ${COPY})
execute_process(COMMAND ${EMULATOR} ${STAMP} ${COPY} --hotfix 42 --description "Stamped for the trace check"
  OUTPUT_VARIABLE ignored ERROR_VARIABLE errors RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "tavelnix-stamp ended with ${code}:\n${errors}")
endif()
