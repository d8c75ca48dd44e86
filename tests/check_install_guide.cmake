# The operator's guide, followed as an operator follows it: the build is
# packed as cpack packs it, published in a fresh folder beside a SHA256SUMS
# that also lists the other platform's archive and is signed with a key
# made here, and each command line below, which must stand word for word in
# the guide this build ships (its commands name this build's archives), is
# run by the shell with the status and output the guide promises: the
# signature and the checksums, the unpacking, then in the unpacked folder
# the tools. A list changed after signing must fail the guide's check. On
# the Windows build `wine` is the test's own emulator.
#   cmake -DBUILD=dir -DWORK=dir -DWINDOWS=ON|OFF -DEMULATOR=wine-run -DPDB=ON|OFF
#         -DVERSION=name -DSIGN_CHECKSUMS=tools/sign-checksums -P check_install_guide.cmake
cmake_policy(SET CMP0007 NEW)
set(published ${WORK}/published)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${published})
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${ARGN} ended with ${code}:\n${out}")
  endif()
endfunction()
run(cpack --config ${BUILD}/CPackConfig.cmake -B ${WORK}/packages)
if(WINDOWS)
  set(archive tavelnix-${VERSION}-windows-x86.zip)
  set(other tavelnix-${VERSION}-linux-i386.tar.gz)
else()
  set(archive tavelnix-${VERSION}-linux-i386.tar.gz)
  set(other tavelnix-${VERSION}-windows-x86.zip)
endif()
if(NOT EXISTS ${WORK}/packages/${archive})
  message(FATAL_ERROR "cpack made no ${archive}")
endif()
file(COPY_FILE ${WORK}/packages/${archive} ${published}/${archive})
file(SHA256 ${published}/${archive} sum)
file(WRITE ${published}/SHA256SUMS "${sum}  ${archive}\n0000000000000000000000000000000000000000000000000000000000000000  ${other}\n")
run(minisign -G -W -p ${published}/tavelnix.pub -s ${WORK}/throwaway.key)
# A secret key that is not the published key's pair is refused, and no
# signature is left.
run(minisign -G -W -p ${WORK}/other.pub -s ${WORK}/other.key)
execute_process(COMMAND sh ${SIGN_CHECKSUMS} ${published}/SHA256SUMS ${WORK}/other.key ${published}/tavelnix.pub
    "tavelnix ${VERSION} SHA256SUMS" RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB left ${published}/SHA256SUMS.*)
if(code EQUAL 0 OR left OR NOT out MATCHES "does not verify")
  message(FATAL_ERROR "sign-checksums signed with a key not the published one's pair (${code}, left ${left}):\n${out}")
endif()
run(sh ${SIGN_CHECKSUMS} ${published}/SHA256SUMS ${WORK}/throwaway.key ${published}/tavelnix.pub
    "tavelnix ${VERSION} SHA256SUMS")

set(unpack "tar -xzf ${archive}")
if(WINDOWS)
  set(unpack "unzip ${archive}")
endif()
string(REGEX REPLACE "\\.(tar\\.gz|zip)$" "" folder "${archive}")
# Names as regular expressions: a build's name holds "+" and ".".
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" version_pattern "${VERSION}")
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" archive_pattern "${archive}")
set(release_pattern "[0-9]\\.[0-9][0-9]M[0-9]P [0-9][0-9]/[0-9][0-9]/[0-9][0-9][0-9][0-9]")

# Each case: the command line, its exit status, what its output must match;
# "cd FOLDER" moves the cases after it into that folder.
set(verify
  "minisign -Vm SHA256SUMS -p tavelnix.pub|0|Signature and comment signature verified"
  "sha256sum -c SHA256SUMS --ignore-missing|0|^${archive_pattern}: OK\n$")
if(WINDOWS)
  set(cases ${verify}
    "${unpack}|0|"
    "cd ${folder}|0|"
    "wine tavelnix-stamp.exe --version|0|^tavelnix-stamp ${version_pattern}, commit "
    "wine tavelnix-run.exe --version|0|^tavelnix-run ${version_pattern}, commit .*: release ${release_pattern}, built .*, 11 routines"
    "wine tavelnix-stamp.exe tavelnix.dll --show|0|ZYM_VERSION_HOTFIX_NUMBER=  \\(blank\\)"
    "wine tavelnix-stamp.exe tavelnix.dll --hotfix 42 --description 'Quarter close fixes'|0|'Quarter close fixes'"
    "wine tavelnix-run.exe --module tavelnix.dll --check examples/tour.call --expect-output examples/tour.out|0|^$"
    "wine tavelnix-run.exe --module tavelnix.dll --check examples/failures.call --expect-output examples/failures.out|0|^$"
    "i686-w64-mingw32-gcc -std=c11 -I include examples/host/minimal_host.c -o minimal_host.exe|0|^$"
    "wine minimal_host.exe tavelnix.dll|0|as expected: message [0-9]+: ERROR: status.*all checks held")
  if(PDB)
    list(APPEND cases "llvm-pdbutil dump -summary tavelnix.pdb|0|Age: 1\n.*GUID: {[0-9A-F-]+}")
  endif()
else()
  set(cases ${verify}
    "${unpack}|0|^$"
    "cd ${folder}|0|"
    "./tavelnix-stamp --version|0|^tavelnix-stamp ${version_pattern}, commit "
    "./tavelnix-run --version|0|^tavelnix-run ${version_pattern}, commit .*: release ${release_pattern}, built .*, 11 routines"
    "./tavelnix-stamp tavelnix.so --show|0|ZYM_VERSION_HOTFIX_NUMBER=  \\(blank\\)"
    "./tavelnix-stamp tavelnix.so --hotfix 42 --description 'Quarter close fixes'|0|'Quarter close fixes'"
    "./tavelnix-run --module ./tavelnix.so --check examples/tour.call --expect-output examples/tour.out|0|^$"
    "./tavelnix-run --module ./tavelnix.so --check examples/failures.call --expect-output examples/failures.out|0|^$"
    "gcc -m32 -std=c11 -I include examples/host/minimal_host.c -ldl -o minimal_host|0|^$"
    "./minimal_host ./tavelnix.so|0|as expected: message [0-9]+: ERROR: status.*all checks held")
endif()

# The guide is read once the archive is unpacked; until then, from the
# package's own copy.
file(ARCHIVE_EXTRACT INPUT ${published}/${archive} DESTINATION ${WORK}/guide-copy PATTERNS "*/INSTALL.md")
file(GLOB guide_file ${WORK}/guide-copy/*/INSTALL.md)
set(GUIDE ${guide_file})
set(here ${published})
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
  if(line MATCHES "^cd (.*)$")
    set(here ${here}/${CMAKE_MATCH_1})
    if(NOT IS_DIRECTORY ${here})
      message(FATAL_ERROR "${line}: no such folder after the lines before it")
    endif()
    continue()
  endif()
  set(command "${line}")
  if(WINDOWS)
    string(REGEX REPLACE "^wine " "${EMULATOR} " command "${command}")
  endif()
  execute_process(COMMAND sh -c "${command}" WORKING_DIRECTORY ${here}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REPLACE "\r" "" out "${out}")
  if(NOT code STREQUAL expected OR NOT out MATCHES "${match}")
    message(FATAL_ERROR "${line}: exit status ${code} and output\n${out}\n"
                        "where INSTALL.md promises ${expected} and output matching '${match}'")
  endif()
  if(line MATCHES "^llvm-pdbutil ")
    # The signature the guide shows is the one the unpacked DLL asks for.
    string(REGEX MATCH "GUID: {([0-9A-F-]+)}" guid "${out}")
    string(REPLACE "-" "" guid "${CMAKE_MATCH_1}")
    string(TOLOWER "${guid}" guid)
    execute_process(COMMAND i686-w64-mingw32-objdump -p tavelnix.dll WORKING_DIRECTORY ${here}
      OUTPUT_VARIABLE headers RESULT_VARIABLE code)
    if(NOT code EQUAL 0 OR NOT headers MATCHES "format RSDS signature ${guid} age 1 pdb tavelnix\\.pdb\\)")
      message(FATAL_ERROR "the archive's tavelnix.pdb (GUID ${guid}) is not the one its tavelnix.dll names")
    endif()
  endif()
  if(line MATCHES "^./tavelnix-run --version|^wine tavelnix-run.exe --version")
    set(release_line "${out}")
  elseif(line MATCHES "--show$")
    # --version names the module's release as --show's version vector does.
    string(REGEX MATCH "${release_pattern}" shown "${out}")
    string(REGEX MATCH "${release_pattern}" versioned "${release_line}")
    if(NOT shown OR NOT shown STREQUAL versioned)
      message(FATAL_ERROR "--version names the release '${versioned}', --show '${shown}'")
    endif()
  endif()
endforeach()

# A list changed after signing, or an archive changed after listing, fails
# the guide's checks.
list(GET verify 0 signature_check)
list(GET verify 1 checksum_check)
string(REGEX REPLACE "\\|.*" "" signature_check "${signature_check}")
string(REGEX REPLACE "\\|.*" "" checksum_check "${checksum_check}")
file(READ ${published}/SHA256SUMS list)
string(REGEX REPLACE "^." "f" altered "${list}")
if(list STREQUAL altered)
  string(REGEX REPLACE "^." "e" altered "${list}")
endif()
file(WRITE ${published}/SHA256SUMS "${altered}")
execute_process(COMMAND sh -c "${signature_check}" WORKING_DIRECTORY ${published}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(code EQUAL 0)
  message(FATAL_ERROR "${signature_check} accepts a list changed after signing:\n${out}")
endif()
file(WRITE ${published}/SHA256SUMS "${list}")
file(APPEND ${published}/${archive} "x")
execute_process(COMMAND sh -c "${checksum_check}" WORKING_DIRECTORY ${published}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(code EQUAL 0 OR NOT out MATCHES "${archive_pattern}: FAILED")
  message(FATAL_ERROR "${checksum_check} accepts an archive changed after listing:\n${out}")
endif()
