# quillo_gtest(NAME [STARTS_CHROMIUM] SOURCES... LIBS ...): a GoogleTest program registered with
# CTest. Each test gets the offscreen Qt platform and its own root through the test fixture.
# STARTS_CHROMIUM: its tests start Chromium, and they run one at a time (the lock "chromium", which
# every test that starts Chromium holds): browsers started side by side on a busy machine starve
# one another past any reasonable wait. Their waits are long on such a machine, so their time limit
# is longer than the suite's default.
function(quillo_gtest name)
  cmake_parse_arguments(ARG "STARTS_CHROMIUM" "" "SOURCES;LIBS" ${ARGN})
  set(held)
  if(ARG_STARTS_CHROMIUM)
    set(held PROPERTIES RESOURCE_LOCK chromium TIMEOUT 900)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The environment goes through a launcher: a list in gtest_discover_tests' PROPERTIES would be
  # split at its semicolons and lose all but the first variable.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND};-E;env;QT_QPA_PLATFORM=offscreen;QUILLO_PROGRAM_DIR=${QUILLO_PROGRAM_DIR};QUILLO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    DISCOVERY_TIMEOUT 60
    ${held})
endfunction()

# quillo_qtest(NAME SOURCES... LIBS ...): a Qt Test program registered with CTest.
function(quillo_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test Qt6::Widgets)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUILLO_PROGRAM_DIR=${QUILLO_PROGRAM_DIR};QUILLO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
