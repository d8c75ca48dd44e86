# Signs a copy of the DLL with a throwaway certificate made here, verifies the
# signature, and checks that signing added no import or export and that the
# stamp tool refuses the signed file.
#   cmake -DMODULE -DSIGN -DSTAMP -DWORK -DOBJDUMP [-DEMULATOR] -P check_signing.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(copy ${WORK}/tavelnix.dll)
file(COPY_FILE ${MODULE} ${copy})
function(run)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${ARGN} ended with ${code}:\n${out}${err}")
  endif()
  set(run_output "${out}${err}" PARENT_SCOPE)
endfunction()
run(openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=tavelnix throwaway test signer"
    -keyout ${WORK}/key.pem -out ${WORK}/cert.pem)
run(${SIGN} ${copy} ${WORK}/cert.pem ${WORK}/key.pem)
run(osslsigncode verify -CAfile ${WORK}/cert.pem -in ${copy})
if(NOT run_output MATCHES "Signature verification: ok")
  message(FATAL_ERROR "osslsigncode verify did not accept the signature:\n${run_output}")
endif()
run(${CMAKE_COMMAND} -DMODULE=${copy} -DOBJDUMP=${OBJDUMP} -P ${CMAKE_CURRENT_LIST_DIR}/check_module_binary.cmake)
file(SHA256 ${copy} before)
execute_process(COMMAND ${EMULATOR} ${STAMP} ${copy} --hotfix 1 ERROR_VARIABLE err RESULT_VARIABLE code)
file(SHA256 ${copy} after)
if(code EQUAL 0 OR NOT err MATCHES "signed" OR NOT before STREQUAL after)
  message(FATAL_ERROR "tavelnix-stamp must refuse a signed DLL and leave it unchanged (${code}): ${err}")
endif()
