# Included by CTest (never by a configure run): makes the CTest entries of one
# GoogleTest program, from its own test list (read the first time CTest runs
# after the program was built) unless its one entry runs it whole. The caller
# sets
#   _orvex_exe       the program
#   _orvex_prefix    the names' prefix ("<dir>.")
#   _orvex_workdir   the working directory
#   _orvex_grouping  "suite" (one process per suite) or "test" (one per test)
#   _orvex_isolated  suites whose tests get one process each all the same
#   _orvex_split     suites whose tests get an entry each, for time (run
#                    whole, they share the program's process)
#   _orvex_suites    suites that get an entry each, one process per suite,
#                    for time (run whole, they share the program's process)
#   _orvex_joined    groups of tests ("Suite.Test:Suite.Test", a '*' in a
#                    name matching any text; "<Name>=" before it names the
#                    entry) that share one entry where each would have had
#                    one of its own
#   _orvex_defined   the count of tests the program's own sources define
#   _orvex_props     set_tests_properties arguments after PROPERTIES, as text
#   _orvex_list      where the made entries are written
#   _orvex_include   the including file (a change to it makes them again)
#
# One process per program: the entry "<dir>.Whole.<program>" runs every test
# of the program but its isolated suites (one entry per test each), its
# split suites (one entry per test, for time) and its suites with entries of
# their own (one per suite, for time), so a sanitized process start
# and the engine's set-up are paid once per program; every program passes run
# whole, in any order, and GoogleTest's output names every test it ran and
# every test that failed. ORVEX_TEST_SUITES=1 in CTest's environment gives
# each suite an entry "<dir>.<Suite>" of its own instead (--gtest_filter=<Suite>.*),
# and ORVEX_TEST_EACH=1 every test an entry "<dir>.<Suite>.<Test>" (to run one
# test alone, or to look for a test that depends on the ones run before it).
# ORVEX_TEST_WHOLE=1 runs the split suites and those with entries of their own inside the program's process too,
# and never repeats the isolated ones there: with GTEST_SHUFFLE, GTEST_REPEAT
# and GTEST_RANDOM_SEED it finds tests that pass only in their own process or
# order (tools/shuffle-tests.sh).

# CTest reads its files under the oldest policies: take this tree's.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

function(_orvex_make_test_entries)
  set(grouping "${_orvex_grouping}")
  set(whole_run OFF)
  if("$ENV{ORVEX_TEST_EACH}" STREQUAL "1")
    set(grouping test)
  elseif("$ENV{ORVEX_TEST_SUITES}" STREQUAL "1")
  elseif(grouping STREQUAL "suite")
    set(grouping whole)
    if("$ENV{ORVEX_TEST_WHOLE}" STREQUAL "1")
      set(whole_run ON)
    endif()
  elseif("$ENV{ORVEX_TEST_WHOLE}" STREQUAL "1")
    set(whole_run ON)
  endif()
  # Tests of a joined group share an entry, but not when each test is asked
  # for its own process, nor in a whole run.
  set(join OFF)
  if(_orvex_joined AND NOT "$ENV{ORVEX_TEST_EACH}" STREQUAL "1" AND NOT whole_run)
    set(join ON)
  endif()
  set(list_file "${_orvex_list}.${grouping}.cmake")
  if(whole_run)
    set(list_file "${_orvex_list}.${grouping}-whole-run.cmake")
  elseif(_orvex_joined AND NOT join)
    set(list_file "${_orvex_list}.${grouping}-unjoined.cmake")
  endif()
  if(NOT EXISTS "${_orvex_exe}")
    add_test("${_orvex_prefix}NOT_BUILT" "${_orvex_exe}_NOT_BUILT")
    return()
  endif()
  # A program run whole with no suite of entries of its own needs no list:
  # its one entry runs every test, at the cost of the tests its sources
  # define (listing would start every sanitized program once more, before
  # any test runs). A program whose sources define none is listed.
  if(grouping STREQUAL "whole" AND NOT _orvex_isolated AND NOT _orvex_split AND NOT _orvex_suites
     AND _orvex_defined GREATER 0)
    get_filename_component(program "${_orvex_exe}" NAME)
    set(name "${_orvex_prefix}Whole.${program}")
    cmake_language(EVAL CODE "add_test([==[${name}]==] [==[${_orvex_exe}]==] [==[--gtest_filter=*]==])
set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${_orvex_workdir}]==] COST ${_orvex_defined} ${_orvex_props})")
    return()
  endif()
  if(EXISTS "${list_file}" AND "${list_file}" IS_NEWER_THAN "${_orvex_exe}"
     AND "${list_file}" IS_NEWER_THAN "${_orvex_include}"
     AND "${list_file}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
    include("${list_file}")
    return()
  endif()

  execute_process(COMMAND "${_orvex_exe}" --gtest_list_tests
    WORKING_DIRECTORY "${_orvex_workdir}"
    TIMEOUT 120
    OUTPUT_VARIABLE output
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${_orvex_exe} failed (${result}):\n${output}")
  endif()

  # Names are identifiers joined by '/' (parameter and type instances); the
  # comments after '#' are dropped, and any other line (a program's own
  # output) is no entry.
  string(REGEX REPLACE "[ ]+#[^\n]*" "" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(script "")
  set(excluded "")
  set(suite "")
  set(suite_each OFF)
  set(suite_own OFF)
  set(suite_has_enabled OFF)
  set(whole_tests 0)
  # Each joined group's members as patterns (a '*' matches any text), and
  # the tests the program lists that fall in it, in the list's order.
  set(groups 0)
  foreach(group IN LISTS _orvex_joined)
    set(group_name "")
    if(group MATCHES "^([^=]*)=(.*)$")
      set(group_name "${CMAKE_MATCH_1}")
      set(group "${CMAKE_MATCH_2}")
    endif()
    string(REPLACE ":" ";" members "${group}")
    set(patterns "")
    foreach(member IN LISTS members)
      string(REGEX REPLACE "([][.+?^$()|\\\\])" "\\\\\\1" pattern "${member}")
      string(REPLACE "*" ".*" pattern "${pattern}")
      list(APPEND patterns "^${pattern}$")
    endforeach()
    set(group_patterns_${groups} "${patterns}")
    set(group_name_${groups} "${group_name}")
    set(group_seen_${groups} "")
    math(EXPR groups "${groups} + 1")
  endforeach()
  # The entry of the suite just listed, where it has one: every suite's
  # unless the program runs whole, else only a suite named for it.
  macro(_orvex_suite_entry)
    if(NOT suite_each AND suite_has_enabled AND (suite_own OR NOT grouping STREQUAL "whole"))
      string(APPEND script "add_test([==[${_orvex_prefix}${suite}]==] [==[${_orvex_exe}]==] "
             "[==[--gtest_filter=${suite}.*]==])\n"
             "set_tests_properties([==[${_orvex_prefix}${suite}]==] PROPERTIES "
             "WORKING_DIRECTORY [==[${_orvex_workdir}]==] ${_orvex_props})\n")
      # Like a split suite's tests, it is long: started among the first.
      if(suite_own)
        string(APPEND script "set_tests_properties([==[${_orvex_prefix}${suite}]==] PROPERTIES COST 100)\n")
      endif()
    endif()
  endmacro()
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.$")
      _orvex_suite_entry()
      set(suite "${CMAKE_MATCH_1}")
      set(suite_has_enabled OFF)
      set(suite_each OFF)
      set(suite_own OFF)
      if(grouping STREQUAL "test" OR suite IN_LIST _orvex_isolated)
        set(suite_each ON)
        list(APPEND excluded "${suite}.*")
      elseif(suite IN_LIST _orvex_split AND NOT whole_run)
        set(suite_each ON)
        list(APPEND excluded "${suite}.*")
      elseif(suite IN_LIST _orvex_suites AND grouping STREQUAL "whole" AND NOT whole_run)
        set(suite_own ON)
        list(APPEND excluded "${suite}.*")
      endif()
    elseif(line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)$")
      set(test "${CMAKE_MATCH_1}")
      set(disabled OFF)
      if(suite MATCHES "^DISABLED_" OR test MATCHES "^DISABLED_")
        set(disabled ON)
      else()
        set(suite_has_enabled ON)
        if(NOT suite_each AND NOT suite_own)
          math(EXPR whole_tests "${whole_tests} + 1")
        endif()
      endif()
      set(joined OFF)
      if(suite_each AND join AND NOT disabled)
        set(g 0)
        while(g LESS groups AND NOT joined)
          foreach(pattern IN LISTS group_patterns_${g})
            if(NOT joined AND "${suite}.${test}" MATCHES "${pattern}")
              list(APPEND group_seen_${g} "${suite}.${test}")
              set(joined ON)
            endif()
          endforeach()
          math(EXPR g "${g} + 1")
        endwhile()
      endif()
      if(joined)
      elseif(suite_each)
        set(name "${_orvex_prefix}${suite}.${test}")
        string(APPEND script "add_test([==[${name}]==] [==[${_orvex_exe}]==] "
               "[==[--gtest_filter=${suite}.${test}]==] --gtest_also_run_disabled_tests)\n"
               "set_tests_properties([==[${name}]==] PROPERTIES "
               "WORKING_DIRECTORY [==[${_orvex_workdir}]==] "
               "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] ${_orvex_props})\n")
        if(disabled)
          string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
        endif()
        # A test that needs a fresh process is never repeated inside one.
        if(whole_run)
          string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES "
                 "ENVIRONMENT_MODIFICATION [==[GTEST_REPEAT=set:1]==])\n")
        endif()
        # A suite split for time holds long tests: started among the first.
        if(suite IN_LIST _orvex_split)
          string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES COST 100)\n")
        endif()
      endif()
    endif()
  endforeach()
  # The last suite: the loop above closes a suite when the next one starts.
  _orvex_suite_entry()
  # A joined group's entry: "<prefix><Name>", or "<prefix><Suite>.<Test>+<Test>..."
  # (a test of the first one's suite without its suite); its tests' filter.
  set(g 0)
  while(g LESS groups)
    set(listed "${group_seen_${g}}")
    set(name "${group_name_${g}}")
    math(EXPR g "${g} + 1")
    if(NOT listed)
      continue()
    endif()
    if(name STREQUAL "")
      set(first_suite "")
      foreach(member IN LISTS listed)
        string(REGEX REPLACE "\\.[^.]*$" "" member_suite "${member}")
        if(name STREQUAL "")
          set(name "${member}")
          set(first_suite "${member_suite}")
        elseif(member_suite STREQUAL first_suite)
          string(REGEX REPLACE "^.*\\." "" member_test "${member}")
          string(APPEND name "+${member_test}")
        else()
          string(APPEND name "+${member}")
        endif()
      endforeach()
    endif()
    list(JOIN listed ":" filter)
    string(APPEND script "add_test([==[${_orvex_prefix}${name}]==] [==[${_orvex_exe}]==] "
           "[==[--gtest_filter=${filter}]==])\n"
           "set_tests_properties([==[${_orvex_prefix}${name}]==] PROPERTIES "
           "WORKING_DIRECTORY [==[${_orvex_workdir}]==] "
           "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] ${_orvex_props})\n"
           "set_tests_properties([==[${_orvex_prefix}${name}]==] PROPERTIES COST 100)\n")
  endwhile()
  # Without times of an earlier run CTest starts the entries of higher cost
  # first: a program's count of tests, so the long ones do not come last.
  if(grouping STREQUAL "whole" AND whole_tests GREATER 0)
    set(filter "*")
    if(excluded)
      list(JOIN excluded ":" filter)
      set(filter "-${filter}")
    endif()
    get_filename_component(program "${_orvex_exe}" NAME)
    set(name "${_orvex_prefix}Whole.${program}")
    string(APPEND script "add_test([==[${name}]==] [==[${_orvex_exe}]==] "
           "[==[--gtest_filter=${filter}]==])\n"
           "set_tests_properties([==[${name}]==] PROPERTIES "
           "WORKING_DIRECTORY [==[${_orvex_workdir}]==] COST ${whole_tests} ${_orvex_props})\n")
  endif()
  file(WRITE "${list_file}" "${script}")
  include("${list_file}")
endfunction()

_orvex_make_test_entries()
cmake_policy(POP)
