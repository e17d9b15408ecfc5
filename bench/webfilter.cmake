# Web filter: a navigation judged against full lists (32,761 rows each) and a 200 KB page scored
# against a 5,000-row keyword list, the filter's judges against the plain row-by-row form.
if(TARGET vorlan_static)
  quillo_bench(webfilter_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/webfilter_bench.cpp
    LIBS vorlan_static)
  target_include_directories(webfilter_bench PRIVATE ${CMAKE_SOURCE_DIR}/Vorlan/filter)
  # The judges match through the library, loaded from the program folder.
  add_dependencies(webfilter_bench VNLibrary)
endif()
