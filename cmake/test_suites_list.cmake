# Run by ctest (see test_suites.cmake): one test for each suite the program lists, its cases in a
# shuffled order, so that a case that passes only after another one of its suite fails some day. A
# suite whose every case skips exits 77 and shows as skipped; one with passes and skips shows as
# passed. LUMORANT_TEST_SEED=N, read when ctest starts, repeats the orders of a run; without it each
# suite says the seed it drew.
if(NOT EXISTS "${LUMORANT_SUITES_FILE}" OR "${LUMORANT_SUITES_PROGRAM}" IS_NEWER_THAN "${LUMORANT_SUITES_FILE}")
  if(NOT EXISTS "${LUMORANT_SUITES_PROGRAM}")
    message(FATAL_ERROR "${LUMORANT_SUITES_PROGRAM} is not built: build the test tree first")
  endif()
  execute_process(COMMAND "${LUMORANT_SUITES_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${LUMORANT_SUITES_DIR}"
    OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${LUMORANT_SUITES_PROGRAM} could not list its tests (${rc}):\n${listed}${errors}")
  endif()
  set(suites "")
  string(REPLACE "\n" ";" lines "${listed}")
  foreach(line IN LISTS lines)
    # A suite's line starts at the left margin and ends in a dot (typed suites add a comment).
    if(line MATCHES "^([^ ]+)\\.( .*)?$")
      list(APPEND suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  file(WRITE "${LUMORANT_SUITES_FILE}" "set(LUMORANT_SUITES [==[${suites}]==])\n")
endif()
include("${LUMORANT_SUITES_FILE}")
set(order --gtest_shuffle)
if("$ENV{LUMORANT_TEST_SEED}" MATCHES "^[0-9]+$")
  list(APPEND order "--gtest_random_seed=$ENV{LUMORANT_TEST_SEED}")
endif()
foreach(suite IN LISTS LUMORANT_SUITES)
  add_test("${suite}.*" "${LUMORANT_SUITES_PROGRAM}" "--gtest_filter=${suite}.*" ${order} --all_skipped_exit_code=77)
  set_tests_properties("${suite}.*" PROPERTIES WORKING_DIRECTORY "${LUMORANT_SUITES_DIR}" SKIP_RETURN_CODE 77)
endforeach()
