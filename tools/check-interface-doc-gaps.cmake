# tavelnix-interface-doc must stop, naming what is missing, when a header
# leaves a duty of a service unsaid or the template names a size no header
# states, a size assert it cannot read, or a listed entry kind without its
# record's section or its row, or a body whose fields say no owner in words
# it knows: the page is never written with a gap.
# -DGENERATOR -DINCLUDE -DTEMPLATE -DROWS (the routines' rows) -DWORK (a scratch folder)
# Each case: the header to change (or "template", or "rows"), what to replace in it,
# with what, and what the error must say.
set(cases
  "host_services.h|// Service: host_fatal|// host_fatal|host_fatal: no"
  "host_services.h|// Writes: nothing the module knows of.|//|host_service_1_2: its block needs"
  "host_services.h|// Signature: int32_t host_log_write|// Signed: x|host_log_write: its block needs"
  "module_records.h|* (1 + routine_count)|* (1 + routine_total)|entry_points_result: cannot read its size"
  "module_records.h|static_assert(offsetof(names_result, table) == 4|static_assert(sizeof(names_result) == 4 + 8|names_result: its size asserts disagree"
  "template|{{service_duties}}|bytes: {{size no_such_record}}|no size of no_such_record"
  "template|{{record viewer_entry}}|(none)|entry_viewer .VIEWER.: the template has no ..record viewer_entry"
  "template|12 viewer ({{size viewer_entry}} bytes)|12 viewer|entry_viewer .VIEWER.: the table of what entries own has no row"
  "template|{{owns viewer_entry}}|{{owns viewer_record}}|no TVX_FIELDS_viewer_record list"
  "template|{{host_page used_flags}}|{{host_page used_flag}}|no column used_flag in TVX_HOST_PAGE_ROWS"
  "rows|#define TVX_HOST_PAGE_ROWS|#define TVX_PAGE_ROWS|no TVX_HOST_PAGE_ROWS list"
  "package_records.h|encoding, encoding_len, text, text)|encoding, encoding_len, text, lent)|TVX_FIELDS_html_entry: no words for what .lent. owns")
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 where)
  list(GET parts 1 from)
  list(GET parts 2 to)
  list(GET parts 3 expected)
  file(REMOVE_RECURSE ${WORK})
  file(COPY ${INCLUDE}/tavelnix DESTINATION ${WORK}/include)
  configure_file(${TEMPLATE} ${WORK}/interface.md.in COPYONLY)
  configure_file(${ROWS} ${WORK}/rows.h COPYONLY)
  if(where STREQUAL "template")
    set(file ${WORK}/interface.md.in)
  elseif(where STREQUAL "rows")
    set(file ${WORK}/rows.h)
  else()
    set(file ${WORK}/include/tavelnix/${where})
  endif()
  file(READ ${file} text)
  string(FIND "${text}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "case '${expected}': '${from}' is not in ${file}")
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
  file(WRITE ${file} "${text}")
  execute_process(COMMAND ${GENERATOR} ${WORK}/include ${WORK}/interface.md.in ${WORK}/rows.h
    OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE code)
  if(code EQUAL 0 OR NOT errors MATCHES "${expected}")
    message(FATAL_ERROR "case '${expected}': exit ${code}, said: ${errors}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
