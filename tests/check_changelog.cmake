# The changelog checks on small changelogs: each case is the check's mode
# (final: the publishing step's; dev: the plain release's), the text,
# whether the check passes, and what its message must say.
#   cmake -DCHECK=tools/check-changelog -DWORK=dir -P check_changelog.cmake
cmake_policy(SET CMP0007 NEW)
set(head "# Changelog\n\n## Unreleased\n\n")
set(released "## 2.3.0 - 2027-01-05\n\n### Fixed\n- one\n")
set(cases
  "clean|final|${head}${released}|0|"
  "entries left under Unreleased|final|${head}- two\n\n${released}|1|1 entries under \"Unreleased\""
  "no section for the version|final|${head}- two\n|1|no section \"## 2.3.0 - 2027-01-05\""
  "dated otherwise|final|# Changelog\n\n## 2.3.0 - 2027-01-04\n|1|dated 2027-01-04, the commit 2027-01-05"
  "a version on its way|dev|${head}- two\n\n## 2.2.0 - 2026-12-01\n|0|"
  "the release commit itself|dev|${head}${released}|0|"
  "released and not moved on|dev|${head}- two\n\n${released}|1|raise the version in CMakeLists.txt"
)
file(MAKE_DIRECTORY ${WORK})
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 mode)
  list(GET fields 2 text)
  list(GET fields 3 code)
  list(LENGTH fields n)
  set(match "")
  if(n GREATER 4)
    list(GET fields 4 match)
  endif()
  file(WRITE ${WORK}/CHANGELOG.md "${text}")
  if(mode STREQUAL "dev")
    set(arguments --dev 2.3.0 ${WORK}/CHANGELOG.md)
  else()
    set(arguments 2.3.0 ${WORK}/CHANGELOG.md 2027-01-05)
  endif()
  execute_process(COMMAND sh ${CHECK} ${arguments} RESULT_VARIABLE got ERROR_VARIABLE err)
  if(NOT got EQUAL code)
    message(FATAL_ERROR "${name}: exit ${got}, not ${code}: ${err}")
  endif()
  if(match AND NOT err MATCHES "${match}")
    message(FATAL_ERROR "${name}: '${err}' does not say '${match}'")
  endif()
endforeach()
