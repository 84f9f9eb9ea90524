# lumorant_test_suites(TARGET): ctest runs TARGET's tests a suite to a process, under the name
# "Suite.*". Starting a sanitized test program takes about 0.3 s, more than most cases take: a
# process for each case made that a fifth of a test run on two cores. Each case still gets a
# fresh profile of its own (tests/support/test_main.cpp); each suite runs its cases shuffled, and
# the WholeShuffled tests mix a part of every suite in one process.
# The suites are listed by the program itself when ctest starts, once for each new build of it.
function(lumorant_test_suites target)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(LUMORANT_SUITES_PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(LUMORANT_SUITES_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suite_names.cmake]==])
set(LUMORANT_SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/test_suites_list.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
