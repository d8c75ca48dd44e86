# The names a build goes by (cmake/package_version.cmake): each case is the
# version, the commit, whether the build is the final one, and the name, or
# "refused" with what the refusal must say.
#   cmake -DWORK=dir -P check_package_version.cmake
cmake_policy(SET CMP0007 NEW)
set(cases
  "a build of a commit|1.2.0|1a2b3c4d5e6f|OFF|1.2.0-dev+g1a2b3c4d5e6f"
  "a build of a tree changed since its commit|1.2.0|1a2b3c4d5e6f.dirty|OFF|1.2.0-dev+g1a2b3c4d5e6f.dirty"
  "a build that cannot name its commit|1.2.0||OFF|1.2.0-dev"
  "an exported tree without a commit|1.2.0|unknown|OFF|1.2.0-dev"
  "the publishing build|1.2.0|1a2b3c4d5e6f|ON|1.2.0"
  "a final build without its commit|1.2.0||ON|refused|set TVX_COMMIT"
  "a final build of a changed tree|1.2.0|1a2b3c4d5e6f.dirty|ON|refused|a committed tree"
  "a commit that is no commit's name|1.2.0|../x|OFF|refused|hexadecimal name"
  "a branch name for a commit|1.2.0|main|ON|refused|hexadecimal name")
file(MAKE_DIRECTORY ${WORK})
set(probe ${WORK}/name.cmake)
file(WRITE ${probe} "include(${CMAKE_CURRENT_LIST_DIR}/../cmake/package_version.cmake)
tvx_package_version(name \"\${VERSION}\" \"\${COMMIT}\" \"\${FINAL}\")
message(\"\${name}\")\n")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 what)
  list(GET fields 1 version)
  list(GET fields 2 commit)
  list(GET fields 3 final)
  list(GET fields 4 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -DVERSION=${version} -DCOMMIT=${commit} -DFINAL=${final} -P ${probe}
    RESULT_VARIABLE code ERROR_VARIABLE out)
  string(STRIP "${out}" out)
  if(expected STREQUAL "refused")
    list(GET fields 5 why)
    if(code EQUAL 0 OR NOT out MATCHES "${why}")
      message(FATAL_ERROR "${what}: named '${out}' where it must be refused saying '${why}'")
    endif()
  elseif(NOT code EQUAL 0 OR NOT out STREQUAL expected)
    message(FATAL_ERROR "${what}: '${out}' (exit ${code}), not '${expected}'")
  endif()
endforeach()
