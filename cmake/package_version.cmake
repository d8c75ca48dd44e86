# The name a build goes by in the tools' --version and the archives' names.
# After a release the version in project() moves on at once, so a build
# that is not the publishing one is named for the release it leads to and
# the commit it comes from (1.2.0-dev+g1a2b3c4d5e6f, with ".dirty" when the
# tree was changed since): no two different sets of bytes share a name. Only the publishing step (./release --final, which
# configures with TVX_FINAL=ON after its checks) gives the plain version.
# The module's own records never carry this name: the host reads them in
# place, in fields of fixed width that hold the release alone.
#   tvx_package_version(OUT VERSION COMMIT FINAL)
function(tvx_package_version out version commit final)
  if(commit STREQUAL "" OR commit STREQUAL "unknown")
    set(commit "")
  elseif(NOT commit MATCHES "^[0-9a-f]+(\\.dirty)?$")
    # The commit goes into file names: hexadecimal digits, ".dirty" for a
    # tree changed since (its bytes are not the commit's), or nothing.
    message(FATAL_ERROR "TVX_COMMIT must be a commit's hexadecimal name, not '${commit}'")
  endif()
  if(final)
    if(commit STREQUAL "")
      message(FATAL_ERROR "a final build names the commit it is built from: set TVX_COMMIT")
    endif()
    if(commit MATCHES "dirty")
      message(FATAL_ERROR "a final build is of a committed tree, not of one changed since ${commit}")
    endif()
    set(name "${version}")
  elseif(commit STREQUAL "")
    set(name "${version}-dev")
  else()
    set(name "${version}-dev+g${commit}")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()
