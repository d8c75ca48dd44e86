# The cost of expectations, run by hand (the target
# tavelnix-bench-expectations), never as a test: N calls that each append an
# entry to one package, without expectations and with one on the newest
# entry after every call. The calls grow with the square of N (each append
# walks the list, as the host's layout demands); the expectations, which
# reach an entry through the run's own index, must add at most as much.
# -DRUNNER -DWORK [-DCOUNTS=10000;100000]
if(NOT COUNTS)
  set(COUNTS 10000 100000)
endif()
foreach(count ${COUNTS})
  foreach(variant plain expect)
    set(script ${WORK}/bench-expectations-${variant}-${count}.call)
    set(lines "package 1;\n")
    foreach(i RANGE 1 ${count})
      string(APPEND lines "call INSERT_REF(1, 'URL', 'u', '', '', rc);\n")
      if(variant STREQUAL "expect")
        string(APPEND lines "expect entry 1.${i} kind = 'REF';\n")
      endif()
    endforeach()
    file(WRITE ${script} "${lines}")
    string(TIMESTAMP start "%s%f")
    execute_process(COMMAND ${RUNNER} ${script} OUTPUT_FILE ${script}.out RESULT_VARIABLE code)
    string(TIMESTAMP end "%s%f")
    if(NOT code EQUAL 0)
      message(FATAL_ERROR "${count} calls (${variant}): exit status ${code}")
    endif()
    math(EXPR ms_${variant} "(${end} - ${start}) / 1000")
  endforeach()
  message(STATUS "${count} calls: ${ms_plain} ms without expectations, ${ms_expect} ms with one after each")
endforeach()
