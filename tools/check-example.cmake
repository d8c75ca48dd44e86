# Runs one example and compares its output with the expected file.
# -DRUNNER -DEXAMPLES -DNAME -DVIEW (text or json)
include(${CMAKE_CURRENT_LIST_DIR}/example-command.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/compare-golden.cmake)
tvx_run_example(${RUNNER} ${EXAMPLES} ${NAME} ${VIEW} output code)
tvx_expected_file(${EXAMPLES} ${NAME} ${VIEW} expected_file)
tvx_compare_with_golden("${output}" ${expected_file}
  "If the change is intended, build the target tavelnix-regenerate and review the diff.")
