# Checks what a release build makes of the module: no debug section left in
# it, its debug information in a file beside it (a debug link to
# MODULE.debug, or for a DLL built with a PDB no link: the PDB's own check,
# check_pdb.cmake, follows its CodeView record), and for the DLL no time
# stamp, the hardening flags and a version resource carrying the project's
# version.
#   cmake -DMODULE -DOBJDUMP -DVERSION [-DPDB=tavelnix.pdb] -P check_release_module.cmake
execute_process(COMMAND ${OBJDUMP} -h ${MODULE} OUTPUT_VARIABLE sections RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "objdump -h failed on ${MODULE}")
endif()
if(sections MATCHES "\\.debug_")
  message(FATAL_ERROR "${MODULE} still holds debug sections:\n${sections}")
endif()
if(PDB)
  if(NOT EXISTS ${PDB})
    message(FATAL_ERROR "${PDB} is missing")
  endif()
  if(sections MATCHES "\\.gnu_debuglink")
    message(FATAL_ERROR "${MODULE} links a DWARF debug file, its debug information being ${PDB}")
  endif()
else()
  if(NOT sections MATCHES "\\.gnu_debuglink")
    message(FATAL_ERROR "${MODULE} has no .gnu_debuglink")
  endif()
  if(NOT EXISTS ${MODULE}.debug)
    message(FATAL_ERROR "${MODULE}.debug is missing")
  endif()
endif()
if(NOT MODULE MATCHES "\\.dll$")
  return()
endif()
# objdump prints the PE time in the local zone: read it in UTC.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE headers)
foreach(expected "Time/Date\t\tThu Jan  1 00:00:00 1970" "DYNAMIC_BASE" "NX_COMPAT" "Resource Directory \\[\\.rsrc\\]")
  if(NOT headers MATCHES "${expected}")
    message(FATAL_ERROR "${MODULE}: '${expected}' not in its headers")
  endif()
endforeach()
# The resource's texts are UTF-16: look for "ProductVersion" and the version.
file(READ ${MODULE} bytes HEX)
foreach(text ProductVersion ${VERSION})
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\100" utf16 "${hex}")
  string(FIND "${bytes}" "${utf16}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${MODULE}: no '${text}' in a version resource")
  endif()
endforeach()
