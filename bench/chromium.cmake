# Page loads through the watched Chromium (20 local pages): the filter on, the filter paused, and
# Chromium without holding requests, timed in turns in one run.
if(TARGET vorlan_static AND TARGET quillo_settings)
  quillo_bench(chromium_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/chromium_bench.cpp
    LIBS vorlan_static quillo_settings quillo_platform)
  target_include_directories(chromium_bench PRIVATE ${CMAKE_SOURCE_DIR}/platform/tests/chromium)
  add_dependencies(chromium_bench VNLibrary quillo_data)
endif()
