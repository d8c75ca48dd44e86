# The publishing step's changelog check on small changelogs: each case is
# the text, whether the check passes, and what its message must say.
#   cmake -DCHECK=tools/check-changelog -DWORK=dir -P check_changelog.cmake
set(head "# Changelog\n\n## Unreleased\n\n")
set(released "## 2.3.0 - 2027-01-05\n\n### Fixed\n- one\n")
set(cases
  "clean|${head}${released}|0|"
  "entries left under Unreleased|${head}- two\n\n${released}|1|1 entries under \"Unreleased\""
  "no section for the version|${head}- two\n|1|no section \"## 2.3.0 - 2027-01-05\""
  "dated otherwise|# Changelog\n\n## 2.3.0 - 2027-01-04\n|1|dated 2027-01-04, the commit 2027-01-05"
)
file(MAKE_DIRECTORY ${WORK})
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 text)
  list(GET fields 2 code)
  list(LENGTH fields n)
  set(match "")
  if(n GREATER 3)
    list(GET fields 3 match)
  endif()
  file(WRITE ${WORK}/CHANGELOG.md "${text}")
  execute_process(COMMAND sh ${CHECK} 2.3.0 ${WORK}/CHANGELOG.md 2027-01-05
    RESULT_VARIABLE got ERROR_VARIABLE err)
  if(NOT got EQUAL code)
    message(FATAL_ERROR "${name}: exit ${got}, not ${code}: ${err}")
  endif()
  if(match AND NOT err MATCHES "${match}")
    message(FATAL_ERROR "${name}: '${err}' does not say '${match}'")
  endif()
endforeach()
