# Mail judging: messages parsed and classified per second over real-sized mails made at the start
# (plain, HTML, multipart with attachments, up to the 300 KB limit), against reading the same files,
# and the parser alone against GMime where it is installed (for this benchmark only; optional).
if(TARGET vnlibrary_static)
  pkg_check_modules(GMIME IMPORTED_TARGET gmime-3.0)
  set(mail_bench_libs vnlibrary_static)
  if(GMIME_FOUND)
    list(APPEND mail_bench_libs PkgConfig::GMIME)
  endif()
  quillo_bench(mail_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mail_bench.cpp
    LIBS ${mail_bench_libs})
  if(GMIME_FOUND)
    target_compile_definitions(mail_bench PRIVATE QUILLO_BENCH_GMIME)
  endif()
endif()
