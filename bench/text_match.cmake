# Text matching: a 32,761-row site list in each compare mode (the library against the plain form,
# a pattern compiled for every row) and the regular-expression engine against PCRE2 on the same
# patterns and texts.
if(TARGET vnlibrary_static)
  pkg_check_modules(PCRE2_BENCH REQUIRED IMPORTED_TARGET libpcre2-8)
  quillo_bench(text_match_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_match_bench.cpp
    LIBS vnlibrary_static PkgConfig::PCRE2_BENCH)
endif()
