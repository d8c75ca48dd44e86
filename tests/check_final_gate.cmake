# The publishing step's gate (tools/check-final) on a small repository made
# here: each case is what is done to it, whether the gate passes, and what
# its refusal must say. The cases run in order, each on the state the one
# before left.
#   cmake -DTOOLS=tools -DWORK=dir -P check_final_gate.cmake
cmake_policy(SET CMP0007 NEW)
file(REMOVE_RECURSE ${WORK})
set(repo ${WORK}/repo)
file(MAKE_DIRECTORY ${repo}/tools)
foreach(tool check-final check-changelog)
  file(COPY_FILE ${TOOLS}/${tool} ${repo}/tools/${tool})
endforeach()
set(git git -c user.name=gate -c user.email=gate@example.org -c commit.gpgsign=false)
function(git_run)
  execute_process(COMMAND ${git} ${ARGN} WORKING_DIRECTORY ${repo} RESULT_VARIABLE code
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "git ${ARGN}: ${out}")
  endif()
endfunction()
function(commit text)
  file(WRITE ${repo}/CHANGELOG.md "${text}")
  git_run(add -A)
  git_run(commit -q -m step)
endfunction()
function(gate what commit expected why)
  # git looks no higher than the work folder: a build inside a checkout
  # would otherwise find that checkout.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env GIT_CEILING_DIRECTORIES=${WORK}
    sh tools/check-final 2.3.0 ${commit} WORKING_DIRECTORY ${repo}
    RESULT_VARIABLE code ERROR_VARIABLE err)
  if(NOT code EQUAL expected OR NOT err MATCHES "${why}")
    message(FATAL_ERROR "${what}: exit ${code}, not ${expected}, saying '${err}' (expected '${why}')")
  endif()
endfunction()

gate("not a git checkout" "" 1 "git checkout")
git_run(init -q)
commit("# Changelog\n\n## Unreleased\n\n- pending\n")
gate("entries under Unreleased, no section" "" 1 "no section \"## 2.3.0")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${git} log -1 --date=format-local:%Y-%m-%d --format=%cd
  WORKING_DIRECTORY ${repo}
  OUTPUT_VARIABLE day OUTPUT_STRIP_TRAILING_WHITESPACE)
commit("# Changelog\n\n## Unreleased\n\n## 2.3.0 - ${day}\n\n- pending\n")
execute_process(COMMAND ${git} rev-parse HEAD WORKING_DIRECTORY ${repo} OUTPUT_VARIABLE head
  OUTPUT_STRIP_TRAILING_WHITESPACE)
string(SUBSTRING "${head}" 0 12 short)
gate("the release commit" "" 0 "")
gate("the release commit, named" "${short}" 0 "")
gate("another commit named" "0123456789ab" 1 "is not HEAD")
file(APPEND ${repo}/CHANGELOG.md "- not committed\n")
gate("uncommitted changes" "" 1 "uncommitted changes")
git_run(checkout -q CHANGELOG.md)
file(WRITE ${repo}/stray.txt "x")
gate("an untracked file" "" 1 "uncommitted changes")
file(REMOVE ${repo}/stray.txt)
commit("# Changelog\n\n## Unreleased\n\n- later\n\n## 2.3.0 - ${day}\n\n- pending\n")
gate("entries under Unreleased beside the section" "" 1 "1 entries under \"Unreleased\"")
