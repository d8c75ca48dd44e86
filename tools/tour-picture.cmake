# The tour's picture in docs/: the packages examples/tour.call builds, as
# the runner's Graphviz graph (tour.dot) and as drawn by dot (tour.svg).
# Shared by the check and the regeneration so the two cannot differ.
function(tvx_tour_dot runner examples out_var)
  execute_process(COMMAND ${runner} --dot tour.call WORKING_DIRECTORY ${examples}
                  OUTPUT_VARIABLE graph RESULT_VARIABLE code ERROR_VARIABLE errors)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "tavelnix-run --dot tour.call ended with ${code}:\n${errors}")
  endif()
  set(${out_var} "${graph}" PARENT_SCOPE)
endfunction()

function(tvx_tour_svg dot_program dot_file out_var)
  execute_process(COMMAND ${dot_program} -Tsvg ${dot_file} OUTPUT_VARIABLE svg RESULT_VARIABLE code
                  ERROR_VARIABLE errors)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "dot -Tsvg ${dot_file} ended with ${code}:\n${errors}")
  endif()
  set(${out_var} "${svg}" PARENT_SCOPE)
endfunction()
