# The web filter's judges against RE2::Set (and Hyperscan where it is installed) and against the
# plain row-by-row form; see judge_vs_re2.cpp. RE2 and Hyperscan are for this benchmark only.
if(TARGET vorlan_static AND TARGET vnlibrary_static)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  pkg_check_modules(HYPERSCAN IMPORTED_TARGET libhs)
  set(judge_libs vorlan_static vnlibrary_static PkgConfig::RE2)
  if(HYPERSCAN_FOUND)
    list(APPEND judge_libs PkgConfig::HYPERSCAN)
  endif()
  quillo_bench(judge_vs_re2
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/judge_vs_re2.cpp
    LIBS ${judge_libs})
  target_include_directories(judge_vs_re2 PRIVATE ${CMAKE_SOURCE_DIR}/Vorlan/filter)
  if(HYPERSCAN_FOUND)
    target_compile_definitions(judge_vs_re2 PRIVATE QUILLO_BENCH_HYPERSCAN)
  endif()
  # The filter needs the library, loaded from the program folder.
  add_dependencies(judge_vs_re2 VNLibrary)
endif()
