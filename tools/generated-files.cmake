# Every checked-in file the tools make from the current module and headers:
# the examples' expected outputs, docs/routines.md, the tour's picture
# (its drawing where Graphviz's dot is installed), docs/interface.md and
# docs/run.schema.json (its entry records from the runner's field rows) and
# the made parts of fuzz/module.dict (routines and keywords) and README.md
# (the routines).
# With -DWRITE=ON rewrites them all (the target tavelnix-regenerate);
# without, checks them all and fails naming each one that is not current
# (the test generated_files_current).
# -DRUNNER -DEXAMPLES -DDOCS [-DDOT] -DGENERATOR -DINCLUDE -DTEMPLATE -DSCHEMA -DSCHEMA_TEMPLATE
# -DLISTS -DSOURCE# [-DWRITE=ON] [-DWORK]
include(${CMAKE_CURRENT_LIST_DIR}/example-command.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/tour-picture.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/compare-golden.cmake)

set(stale)
# Writes the file, or compares it and shows the difference. A function, not
# a macro: a macro would read the backslashes in the content again.
function(tvx_generated file content)
  if(WRITE)
    file(WRITE ${file} "${content}")
    message(STATUS "wrote ${file}")
  else()
    set(expected "")
    if(EXISTS ${file})
      file(READ ${file} expected)
    endif()
    if(NOT expected STREQUAL "${content}")
      list(APPEND stale ${file})
      set(stale ${stale} PARENT_SCOPE)
      tvx_show_difference("${content}" ${file} ${WORK})
    endif()
  endif()
endfunction()

file(GLOB scripts ${EXAMPLES}/*.call)
foreach(script ${scripts})
  get_filename_component(name ${script} NAME_WE)
  foreach(view text json)
    tvx_run_example(${RUNNER} ${EXAMPLES} ${name} ${view} output code)
    tvx_expected_file(${EXAMPLES} ${name} ${view} expected_file)
    tvx_generated(${expected_file} "${output}")
  endforeach()
endforeach()

execute_process(COMMAND ${RUNNER} --reference OUTPUT_VARIABLE output RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "tavelnix-run --reference ended with ${code}")
endif()
tvx_generated(${DOCS}/routines.md "${output}")

tvx_tour_dot(${RUNNER} ${EXAMPLES} graph)
tvx_generated(${DOCS}/tour.dot "${graph}")
if(DOT)
  # Drawn from the graph in docs/: the one just written, or the one checked.
  tvx_tour_svg(${DOT} ${DOCS}/tour.dot svg)
  tvx_generated(${DOCS}/tour.svg "${svg}")
elseif(WRITE)
  message(WARNING "Graphviz's dot is not installed: docs/tour.svg is left as it was")
endif()

execute_process(COMMAND ${GENERATOR} ${INCLUDE} ${TEMPLATE} ${SOURCE}/tests/module/long_calls.h
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "tavelnix-interface-doc ended with ${code}: ${errors}")
endif()
tvx_generated(${DOCS}/interface.md "${output}")

execute_process(COMMAND ${SCHEMA} ${SCHEMA_TEMPLATE}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "tavelnix-schema ended with ${code}: ${errors}")
endif()
tvx_generated(${DOCS}/run.schema.json "${output}")

foreach(made "dictionary|fuzz/module.dict" "readme|README.md")
  string(REPLACE "|" ";" made "${made}")
  list(GET made 0 mode)
  list(GET made 1 file)
  execute_process(COMMAND ${LISTS} ${mode} ${SOURCE}/${file}
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "tavelnix-lists ended with ${code}: ${errors}")
  endif()
  tvx_generated(${SOURCE}/${file} "${output}")
endforeach()

if(stale)
  list(JOIN stale "\n  " files)
  message(FATAL_ERROR "not current (diffs above):\n  ${files}\n"
    "If the change is intended, build the target tavelnix-regenerate and review the diff.")
endif()
