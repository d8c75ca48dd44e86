# docs/interface.md must be what tavelnix-interface-doc makes of the headers.
# -DGENERATOR -DINCLUDE -DTEMPLATE -DDOC [-DWRITE=ON: rewrite it instead]
execute_process(COMMAND ${GENERATOR} ${INCLUDE} ${TEMPLATE}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "tavelnix-interface-doc ended with ${code}: ${errors}")
endif()
if(WRITE)
  file(WRITE ${DOC} "${output}")
  return()
endif()
file(READ ${DOC} expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "${DOC} differs from what the headers give; "
    "build the target tavelnix-regenerate-interface and review the diff")
endif()
