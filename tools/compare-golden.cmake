# Compares an output with its golden file; on a difference prints the diff
# and fails. The remaining arguments, joined, say how to make the file again.
function(tvx_compare_with_golden output golden_file)
  string(JOIN "" hint ${ARGN})
  if(NOT EXISTS ${golden_file})
    message(FATAL_ERROR "${golden_file} is missing. ${hint}")
  endif()
  file(READ ${golden_file} expected)
  if(output STREQUAL expected)
    return()
  endif()
  tvx_show_difference("${output}" ${golden_file} ${CMAKE_CURRENT_BINARY_DIR})
  message(FATAL_ERROR "the output differs from ${golden_file} (diff above).\n${hint}")
endfunction()

# Prints the diff from a golden file to an output, through a file in `work`.
function(tvx_show_difference output golden_file work)
  get_filename_component(name ${golden_file} NAME)
  string(RANDOM LENGTH 8 tag)
  set(actual_file ${work}/${name}.${tag}.actual)
  file(WRITE ${actual_file} "${output}")
  # Straight to the test's output: a message would rewrap the lines.
  execute_process(COMMAND diff -u ${golden_file} ${actual_file})
  file(REMOVE ${actual_file})
endfunction()
