# tavelnix-interface-doc must stop, naming what is missing, when a header
# leaves a duty of a service unsaid or the template names a size no header
# states: the page is never written with a gap.
# -DGENERATOR -DINCLUDE -DTEMPLATE -DWORK (a scratch folder)
# Each case: what to replace in host_services.h (or, for "template", in the
# template), with what, and what the error must say.
set(cases
  "header|// Service: host_fatal|// host_fatal|host_fatal: no"
  "header|// Writes: nothing the module knows of.|//|host_service_1_2: its block needs"
  "header|// Signature: int32_t host_log_write|// Signed: x|host_log_write: its block needs"
  "template|{{service_duties}}|bytes: {{size no_such_record}}|no size of no_such_record")
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 where)
  list(GET parts 1 from)
  list(GET parts 2 to)
  list(GET parts 3 expected)
  file(REMOVE_RECURSE ${WORK})
  file(COPY ${INCLUDE}/tavelnix DESTINATION ${WORK}/include)
  configure_file(${TEMPLATE} ${WORK}/interface.md.in COPYONLY)
  if(where STREQUAL "header")
    set(file ${WORK}/include/tavelnix/host_services.h)
  else()
    set(file ${WORK}/interface.md.in)
  endif()
  file(READ ${file} text)
  string(FIND "${text}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "case '${expected}': '${from}' is not in ${file}")
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
  file(WRITE ${file} "${text}")
  execute_process(COMMAND ${GENERATOR} ${WORK}/include ${WORK}/interface.md.in
    OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE code)
  if(code EQUAL 0 OR NOT errors MATCHES "${expected}")
    message(FATAL_ERROR "case '${expected}': exit ${code}, said: ${errors}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
