# Registers one ctest test per GoogleTest suite of a test program, read from the program at ctest
# time (its --gtest_list_tests), the way gtest_discover_tests does in its PRE_TEST mode.
#
# Why a process per suite and not per test: a sanitizer build's program takes 0.3 to 2.5 s of CPU
# to start and stop (the sanitizers' set-up of the program's globals and the leak check at exit), so
# over the suite's 3,400 tests the starts alone cost about as much as the tests. A suite's tests
# share one fixture type and are written to follow each other; GoogleTest still runs each on its
# own fixture object, and a failing test is named in the suite's output.
#
# Included from the test folder's ctest file with these set:
#   TOLM_SUITES_EXE      the test program
#   TOLM_SUITES_DIR      its working folder
#   TOLM_SUITES_FILTER   a GoogleTest filter of the tests to take ("" for all)
#   TOLM_SUITES_TIMEOUT  the time limit of one suite's run, in seconds
#   TOLM_SUITES_CACHE    the file that keeps the generated tests until the program changes
if(NOT EXISTS "${TOLM_SUITES_EXE}")
    add_test(${TOLM_SUITES_CACHE}_NOT_BUILT ${TOLM_SUITES_EXE})
    return()
endif()
if(NOT EXISTS "${TOLM_SUITES_CACHE}" OR "${TOLM_SUITES_EXE}" IS_NEWER_THAN "${TOLM_SUITES_CACHE}")
    set(list_args --gtest_list_tests)
    if(TOLM_SUITES_FILTER)
        list(APPEND list_args "--gtest_filter=${TOLM_SUITES_FILTER}")
    endif()
    execute_process(COMMAND "${TOLM_SUITES_EXE}" ${list_args}
                    WORKING_DIRECTORY "${TOLM_SUITES_DIR}" TIMEOUT 60
                    OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Listing the tests of ${TOLM_SUITES_EXE} failed (${result}):\n${listing}\n${errors}")
    endif()
    # The negative part of the filter goes with every suite, so that a suite never runs a test the
    # filter left out.
    set(negative "")
    if(TOLM_SUITES_FILTER MATCHES "-(.*)$")
        set(negative "-${CMAKE_MATCH_1}")
    endif()
    set(content "")
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
        # Suite lines start in the first column and end with '.', a type or value parameter may
        # follow ("Typed/0.  # TypeParam = int"); test lines are indented.
        if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
            set(suite "${CMAKE_MATCH_1}")
            string(APPEND content
                "add_test([=[${suite}]=] [=[${TOLM_SUITES_EXE}]=] [=[--gtest_filter=${suite}.*${negative}]=])\n"
                "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY [=[${TOLM_SUITES_DIR}]=]"
                " TIMEOUT ${TOLM_SUITES_TIMEOUT})\n")
        endif()
    endforeach()
    # Written aside and renamed, so that a ctest run beside this one reads the old file or the new,
    # never half of one.
    string(RANDOM LENGTH 12 aside)
    file(WRITE "${TOLM_SUITES_CACHE}.${aside}" "${content}")
    file(RENAME "${TOLM_SUITES_CACHE}.${aside}" "${TOLM_SUITES_CACHE}")
endif()
include("${TOLM_SUITES_CACHE}")
