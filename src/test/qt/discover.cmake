# Runs after test_quillmark_qt is built: lists its test classes and writes
# one CTest entry for each into CTEST_FILE. A class whose name ends in
# "ShutdownXvfb" gets the label "xvfb-shutdown", any other ending in "Xvfb"
# the label "xvfb" (kit.h says what they are).
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${TEST_ENVIRONMENT} ${TEST_EXECUTABLE} --gtest_list_tests
  OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${rc}): ${err}")
endif()

string(REPLACE "\n" ";" lines "${out}")
set(content "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    set(labels "gui")
    if(suite MATCHES "ShutdownXvfb$")
      set(labels "gui;xvfb-shutdown")
    elseif(suite MATCHES "Xvfb$")
      set(labels "gui;xvfb")
    endif()
    string(APPEND content
      "add_test([=[Qt.${suite}]=] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([=[Qt.${suite}]=] PROPERTIES LABELS [==[${labels}]==] TIMEOUT 600")
    if(TEST_ENVIRONMENT)
      string(APPEND content " ENVIRONMENT [==[${TEST_ENVIRONMENT}]==]")
    endif()
    string(APPEND content ")\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
