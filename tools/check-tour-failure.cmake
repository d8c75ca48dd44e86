# ./tour when its build fails (under load, say): exit status 1 and the
# build's last lines on standard error, never a silent 1. The tour is run
# from a copy beside a run-tests that fails as a build would.
# -DSOURCE -DWORK
set(dir ${WORK}/tour-failing)
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})
file(COPY ${SOURCE}/tour DESTINATION ${dir})
file(WRITE ${dir}/run-tests "#!/bin/sh\necho 'ninja: build stopped: subcommand failed.'\nexit 1\n")
file(CHMOD ${dir}/run-tests PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(COMMAND ${dir}/tour RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 1)
  message(FATAL_ERROR "./tour with a failing build ended with ${code}, not 1:\n${out}${err}")
endif()
if(NOT err MATCHES "tour: the build failed; its last lines:\nninja: build stopped: subcommand failed.")
  message(FATAL_ERROR "./tour with a failing build said on standard error only:\n${err}")
endif()
file(REMOVE_RECURSE ${dir})
