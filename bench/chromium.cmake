# Page loads through the watched Chromium (20 local pages with photographs and GIF pictures): the
# filter on, the filter paused, and Chromium without holding or reading anything, in turns in one run.
if(TARGET vorlan_static AND TARGET quillo_settings)
  find_package(GIF REQUIRED)
  quillo_bench(chromium_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/chromium_bench.cpp
    LIBS vorlan_static quillo_settings quillo_platform ${GIF_LIBRARIES})
  target_include_directories(chromium_bench PRIVATE ${CMAKE_SOURCE_DIR}/platform/tests/chromium
                             ${CMAKE_SOURCE_DIR}/library/tests ${GIF_INCLUDE_DIRS})
  add_dependencies(chromium_bench VNLibrary quillo_data)
  # Its smoke run starts Chromium: one at a time with the tests that do (QuilloTesting.cmake).
  set_tests_properties(bench_chromium_bench_smoke PROPERTIES RESOURCE_LOCK chromium)
endif()
