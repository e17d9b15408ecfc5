# List stores: loading a full 32,761-row site list, and the visit log's save after every page
# (temporary file, flush and rename) against a plain rewrite of the same bytes, and the browser's
# page-picture store as it fills.
if(TARGET vorlan_static)
  quillo_bench(stores_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/stores_bench.cpp
    LIBS vorlan_static)
endif()
