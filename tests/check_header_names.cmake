# The names the shipped headers give a host's translation unit, found by the
# compiler, against the names 1.0.0 gave. C has one namespace for a host and
# every header it includes: a name a header adds can take one the host chose
# for itself, so every name added since 1.0.0 must start with tvx_ or TVX_,
# and every name 1.0.0 had must still be there.
#
#   cmake -DCOMPILER=cc -DCOMPILER_ID=GNU|Clang "-DFLAGS=-m32;-std=c11" -DLANGUAGE=c|c++ -DINCLUDE=dir
#         -DWORK=dir [-DPLANT=header -DEXPECT=names] -P check_header_names.cmake
#
# The names: macros are the #define lines of -E -dD that the headers' own
# lines hold (less those they #undef); every other identifier of the headers'
# preprocessed lines is a candidate, and the compiler says which of them the
# headers declare at file scope: a candidate is declared as an ordinary
# identifier (type, function, object or enumeration constant) when declaring
# it again as an object of a fresh type fails, and as a tag when defining a
# union or a struct of that name fails; either only where the same probe of
# the C library's part of the same output alone succeeds. Members and
# parameters live in no scope a host's own names share, and are not names.
#
# PLANT copies the headers with one more header beside them, and EXPECT then
# names exactly the unprefixed names the check must find: the check tested
# on a header that adds one name of each kind.
cmake_minimum_required(VERSION 3.25)

# 1.0.0's names: the headers of include/tavelnix at commit fcd1202 (the
# commit that dated "## 1.0.0 - 2026-12-22" in CHANGELOG.md), as clang's
# AST (-Xclang -ast-dump=json, C++17) lists them; those headers compiled as
# C++ only. Frozen: no name joins this list.
set(names_1_0_0_macros
  TVX_CDECL TVX_GCB_NAME TVX_HOST_SERVICES TVX_IMAGE_MARKER TVX_MODULE_STATUS TVX_STATE_MARKER
  TVX_STATUSES)
set(names_1_0_0_records
  arg_slot aux20_block aux56_block aux60_block aux68_block call_frame catalog_entry char_arg
  collation_holder collation_object cpu_info_object cpu_info_record dataset_entry entry_points_result
  file_entry gcb_dmp host_allocator host_context host_task html_companion html_entry html_file
  image_information instance_state member_entry message_record module_record mt_state names_result
  nested_package_entry package package_entry processor_record property_record property_value
  ref_entry rng_block routine_descriptor task_directory version_word viewer_entry entry_type_code)
set(names_1_0_0_types
  allocate_fn cpu_info_fn host_check_name_fn host_fatal_fn host_fill_name8_fn host_find_gcb_fn
  host_get_option_fn host_log_write_fn host_memcmp_fn host_names_equal_fn host_realloc_fn
  host_release_file_fn host_report_status_fn host_routine host_service_1_2_fn host_set_instance_fn
  host_status_message_fn host_status_to_rc_fn host_transcode_fn mcn_main_fn registration_fn
  release_fn routine_fn status_t tkvercn1_fn uniform_fn)
set(names_1_0_0_constants
  alloc_instance alloc_plain alloc_registration alloc_zeroed arg_character arg_numeric aux80_size
  catalog_fixed_value char_table_size cpu_info_flags cpu_info_query current_task_is_main
  dataset_member_room entry_binary_file entry_catalog entry_dataset entry_dmdb entry_fdb
  entry_header_constant entry_html entry_mddb entry_nested_package entry_ref entry_sqlview
  entry_text_file entry_viewer fatal_out_of_memory file_form_host_ref file_form_name file_form_ref
  host_check_name_component host_check_name_routine host_component_count host_fatal_component
  host_fatal_routine host_fill_name8_component host_fill_name8_routine host_find_gcb_component
  host_find_gcb_routine host_flag_mask host_get_option_component host_get_option_routine
  host_log_write_component host_log_write_routine host_memcmp_component host_memcmp_routine
  host_names_equal_component host_names_equal_routine host_realloc_component host_realloc_routine
  host_release_file_component host_release_file_routine host_report_status_component
  host_report_status_routine host_service_1_2_component host_service_1_2_routine
  host_set_instance_component host_set_instance_routine host_status_gcb_not_found
  host_status_message_component host_status_message_routine host_status_to_rc_component
  host_status_to_rc_routine host_transcode_component host_transcode_routine instance_slot
  kind_any_input kind_character kind_numeric kind_output kind_positions kind_rc libname_room
  library_member_room message_text_room mode_host_rc mode_transcode module_message_group mt_words
  rdrand_feature_bit release_plain release_sized_by_host request_entry_points request_names
  routine_count status_bad_file_argument status_bad_file_type status_bad_flag_value status_bad_name
  status_bad_property status_bad_ref_type status_bad_transformation status_bad_viewer_type
  status_blank_companion status_blank_ref_type status_description_not_character
  status_fileref_too_long status_mimetype_before_companion status_missing_id
  status_name_value_not_character status_nesting_cycle status_no_memory status_not_found status_ok
  status_property_not_character status_property_without_value status_rc_not_numeric
  status_self_nesting status_text_no_memory status_url_before_companion version_vector_words)
# The helpers 1.0.0 declared, in C++ only: a C host brought its own under
# these names, so C is given none of them.
set(names_1_0_0_cxx_functions entry_size_of frame_slot kind_at property_value_at)

set(allowed ${names_1_0_0_macros} ${names_1_0_0_records} ${names_1_0_0_types} ${names_1_0_0_constants})
if(LANGUAGE STREQUAL "c++")
  list(APPEND allowed ${names_1_0_0_cxx_functions})
  set(extension cpp)
elseif(LANGUAGE STREQUAL "c")
  set(extension c)
else()
  message(FATAL_ERROR "LANGUAGE must be c or c++")
endif()

# Every probe's error must be reported: no limit on their number.
if(COMPILER_ID MATCHES "Clang")
  set(no_error_limit -ferror-limit=0)
else()
  set(no_error_limit -fmax-errors=0)
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
if(PLANT)
  file(COPY "${INCLUDE}/tavelnix" DESTINATION "${WORK}/include")
  file(COPY "${PLANT}" DESTINATION "${WORK}/include/tavelnix")
  set(INCLUDE "${WORK}/include")
endif()
file(REAL_PATH "${INCLUDE}" INCLUDE)

# Every header of the folder, so that a new one is checked without a word here.
file(GLOB headers RELATIVE "${INCLUDE}" "${INCLUDE}/tavelnix/*.h")
list(SORT headers)
set(unit "")
foreach(header IN LISTS headers)
  string(APPEND unit "#include \"${header}\"\n")
endforeach()
file(WRITE "${WORK}/headers.${extension}" "${unit}")

function(compile source result_var output_var)
  execute_process(
    COMMAND ${COMPILER} ${FLAGS} -x ${LANGUAGE} -I "${INCLUDE}" ${ARGN} "${source}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

compile("${WORK}/headers.${extension}" result preprocessed -E -dD)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the headers do not preprocess:\n${preprocessed}")
endif()

# Lines as list items: the C text's own semicolons and brackets, which
# would split or join them, stand in as @@s, @@l and @@r until written back.
string(REPLACE "@" "@@a" preprocessed "${preprocessed}")
string(REPLACE ";" "@@s" preprocessed "${preprocessed}")
string(REPLACE "[" "@@l" preprocessed "${preprocessed}")
string(REPLACE "]" "@@r" preprocessed "${preprocessed}")
string(REPLACE "\n" ";" lines "${preprocessed}")

set(ours FALSE)
set(library_part "")
set(candidates "")
set(macros "")
foreach(line IN LISTS lines)
  if(line MATCHES "^# [0-9]+ \"([^\"]*)\"")
    set(file "${CMAKE_MATCH_1}")
    string(FIND "${file}" "${INCLUDE}/tavelnix/" at)
    if(at EQUAL 0)
      set(ours TRUE)
      string(REPLACE "${INCLUDE}/" "" file_name "${file}")
    else()
      # The compiler's own definitions are not part of the library's text.
      set(ours FALSE)
      string(REGEX MATCH "^<" built_in "${file}")
    endif()
  elseif(NOT ours)
    # Without the line markers, whose include stack would lose its way.
    if(NOT built_in)
      string(APPEND library_part "${line}\n")
    endif()
  elseif(line MATCHES "^#define ([A-Za-z_][A-Za-z0-9_]*)")
    list(APPEND macros ${CMAKE_MATCH_1})
    set(where_${CMAKE_MATCH_1} "${file_name}")
  elseif(line MATCHES "^#undef ([A-Za-z_][A-Za-z0-9_]*)")
    list(REMOVE_ITEM macros ${CMAKE_MATCH_1})
  else()
    # Text in quotes names nothing; a token that starts with a digit is a number.
    string(REGEX REPLACE "@@[aslr]" " " code "${line}")
    string(REGEX REPLACE "\"([^\"\\\\]|\\\\.)*\"" " " code "${code}")
    string(REGEX REPLACE "'([^'\\\\]|\\\\.)*'" " " code "${code}")
    string(REGEX MATCHALL "[A-Za-z0-9_]+" tokens "${code}")
    foreach(token IN LISTS tokens)
      if(token MATCHES "^[A-Za-z_]" AND NOT DEFINED where_${token})
        list(APPEND candidates ${token})
        set(where_${token} "${file_name}")
      endif()
    endforeach()
  endif()
endforeach()
list(REMOVE_DUPLICATES macros)
string(REPLACE "@@s" ";" library_part "${library_part}")
string(REPLACE "@@l" "[" library_part "${library_part}")
string(REPLACE "@@r" "]" library_part "${library_part}")
string(REPLACE "@@a" "@" library_part "${library_part}")
file(WRITE "${WORK}/library_part.${extension}" "${library_part}")

# One probe a candidate, each on a line of its own: `line` is the first
# probe's line, and a probe's failure names its line.
function(probe name base template) # -> ${name}_found: the candidates whose probe fails
  set(text "#include \"${base}\"\n")
  set(index 0)
  foreach(candidate IN LISTS candidates)
    string(REPLACE "@" "${candidate}" one "${template}")
    string(REPLACE "#" "${index}" one "${one}")
    string(APPEND text "#undef ${candidate}\n${one}\n")
    math(EXPR index "${index} + 1")
  endforeach()
  get_filename_component(base_name "${base}" NAME_WE)
  set(source "${WORK}/${name}_${base_name}.${extension}")
  file(WRITE "${source}" "${text}")
  compile("${source}" result out -fsyntax-only -w ${no_error_limit})
  string(REPLACE ";" " " out "${out}")
  string(REPLACE "\n" ";" out "${out}")
  set(found "")
  foreach(line IN LISTS out)
    if(line MATCHES "${name}_${base_name}\\.${extension}:([0-9]+):[0-9]+: error")
      math(EXPR index "(${CMAKE_MATCH_1} - 3) / 2")
      list(GET candidates ${index} candidate)
      list(APPEND found ${candidate})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${name}_found "${found}" PARENT_SCOPE)
endfunction()

set(names "")
foreach(namespace ordinary union struct)
  if(namespace STREQUAL "ordinary")
    set(template "extern struct tvx_probe_type @;")
  else()
    set(template "${namespace} @ { char tvx_probe_member; };")
  endif()
  probe(${namespace} "${WORK}/headers.${extension}" "${template}")
  probe(${namespace}_library "${WORK}/library_part.${extension}" "${template}")
  list(REMOVE_ITEM ${namespace}_found ${${namespace}_library_found} "")
  list(APPEND names ${${namespace}_found})
endforeach()
# What kind each ordinary name is, for the report.
probe(type "${WORK}/headers.${extension}" "typedef @ tvx_probe_alias_#;")
probe(constant "${WORK}/headers.${extension}" "enum { tvx_probe_constant_# = (@) };")
foreach(name IN LISTS ordinary_found)
  if(NOT name IN_LIST type_found)
    set(kind_${name} "type")
  elseif(NOT name IN_LIST constant_found)
    set(kind_${name} "enumeration constant")
  else()
    set(kind_${name} "function or object")
  endif()
endforeach()
foreach(name IN LISTS union_found struct_found)
  if(NOT DEFINED kind_${name})
    set(kind_${name} "tag")
  endif()
endforeach()
foreach(name IN LISTS macros)
  set(kind_${name} "macro")
endforeach()
list(APPEND names ${macros})
list(REMOVE_DUPLICATES names)
list(SORT names)
list(LENGTH names count)

set(listing "")
foreach(name IN LISTS names)
  string(APPEND listing "${name} ${kind_${name}} ${where_${name}}\n")
endforeach()
file(WRITE "${WORK}/names.txt" "${listing}")

set(unprefixed "")
foreach(name IN LISTS names)
  if(NOT name MATCHES "^(tvx_|TVX_)" AND NOT name IN_LIST allowed)
    list(APPEND unprefixed ${name})
  endif()
endforeach()
set(gone "")
foreach(name IN LISTS allowed)
  if(NOT name IN_LIST names)
    list(APPEND gone ${name})
  endif()
endforeach()

set(report "")
foreach(name IN LISTS unprefixed)
  string(APPEND report "  ${name}: ${kind_${name}} of ${where_${name}}, added since 1.0.0 without the tvx_/TVX_ prefix\n")
endforeach()
foreach(name IN LISTS gone)
  string(APPEND report "  ${name}: a name of 1.0.0 the headers no longer give\n")
endforeach()

if(PLANT)
  list(SORT EXPECT)
  if(NOT unprefixed STREQUAL EXPECT OR gone)
    message(FATAL_ERROR "with ${PLANT}, expected exactly ${EXPECT} unprefixed and nothing gone, found:\n${report}")
  endif()
  message(STATUS "the planted names are found: ${unprefixed}")
elseif(report)
  message(FATAL_ERROR "the headers give a ${LANGUAGE} translation unit ${count} names; these break the rule:\n${report}")
else()
  message(STATUS "${count} names in ${LANGUAGE}: 1.0.0's and the prefixed ones")
endif()
