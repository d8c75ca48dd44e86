# The operator's guide, followed in the folder the archive unpacks to: the
# build is installed into a fresh folder as cpack would pack it, and each
# command line below, which must stand in INSTALL.md word for word, is run
# there by the shell with the status and output INSTALL.md promises. On the
# Windows build `wine` is the test's own emulator.
#   cmake -DBUILD=dir -DGUIDE=INSTALL.md -DWORK=dir -DWINDOWS=ON|OFF
#         -DEMULATOR=wine-run -DVERSION=x.y.z -P check_install_guide.cmake
set(stage ${WORK}/stage)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${stage}
  RESULT_VARIABLE code OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "cannot install the build into ${stage}: ${err}")
endif()

# Each case: the command line, its exit status, what its output must match.
if(WINDOWS)
  set(cases
    "wine tavelnix-stamp.exe --version|0|^tavelnix-stamp ${VERSION}, commit "
    "wine tavelnix-run.exe --version|0|^tavelnix-run ${VERSION}, commit .*, 11 routines"
    "wine tavelnix-stamp.exe tavelnix.dll --show|0|ZYM_VERSION_HOTFIX_NUMBER=  \\(blank\\)"
    "wine tavelnix-stamp.exe tavelnix.dll --hotfix 42 --description 'Quarter close fixes'|0|'Quarter close fixes'"
    "wine tavelnix-run.exe --module tavelnix.dll --check examples/tour.call --expect-output examples/tour.out|0|^$"
    "wine tavelnix-run.exe --module tavelnix.dll --check examples/failures.call --expect-output examples/failures.out|0|^$"
    "i686-w64-mingw32-gcc -std=c11 -I include examples/host/minimal_host.c -o minimal_host.exe|0|^$"
    "wine minimal_host.exe tavelnix.dll|0|all checks held")
else()
  set(cases
    "./tavelnix-stamp --version|0|^tavelnix-stamp ${VERSION}, commit "
    "./tavelnix-run --version|0|^tavelnix-run ${VERSION}, commit .*, 11 routines"
    "./tavelnix-stamp tavelnix.so --show|0|ZYM_VERSION_HOTFIX_NUMBER=  \\(blank\\)"
    "./tavelnix-stamp tavelnix.so --hotfix 42 --description 'Quarter close fixes'|0|'Quarter close fixes'"
    "./tavelnix-run --module ./tavelnix.so --check examples/tour.call --expect-output examples/tour.out|0|^$"
    "./tavelnix-run --module ./tavelnix.so --check examples/failures.call --expect-output examples/failures.out|0|^$"
    "gcc -m32 -std=c11 -I include examples/host/minimal_host.c -ldl -o minimal_host|0|^$"
    "./minimal_host ./tavelnix.so|0|all checks held")
endif()

file(READ ${GUIDE} guide)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 line)
  list(GET fields 1 expected)
  list(GET fields 2 match)
  string(FIND "${guide}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "INSTALL.md no longer says '${line}': change the guide and this test together")
  endif()
  set(command "${line}")
  if(WINDOWS)
    string(REGEX REPLACE "^wine " "${EMULATOR} " command "${command}")
  endif()
  execute_process(COMMAND sh -c "${command}" WORKING_DIRECTORY ${stage}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REPLACE "\r" "" out "${out}")
  if(NOT code STREQUAL expected OR NOT out MATCHES "${match}")
    message(FATAL_ERROR "${line}: exit status ${code} and output\n${out}\n"
                        "where INSTALL.md promises ${expected} and output matching '${match}'")
  endif()
endforeach()
