# Run by ctest (see test_suites.cmake): one test for each suite the program lists. A suite whose
# every case skips exits 77 and shows as skipped; one with passes and skips shows as passed.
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
  set(tests "")
  string(REPLACE "\n" ";" lines "${listed}")
  foreach(line IN LISTS lines)
    # A suite's line starts at the left margin and ends in a dot (typed suites add a comment).
    if(line MATCHES "^([^ ]+)\\.( .*)?$")
      set(name "${CMAKE_MATCH_1}.*")
      string(APPEND tests
        "add_test([==[${name}]==] [==[${LUMORANT_SUITES_PROGRAM}]==] [==[--gtest_filter=${name}]==] --all_skipped_exit_code=77)\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${LUMORANT_SUITES_DIR}]==] SKIP_RETURN_CODE 77)\n")
    endif()
  endforeach()
  file(WRITE "${LUMORANT_SUITES_FILE}" "${tests}")
endif()
include("${LUMORANT_SUITES_FILE}")
