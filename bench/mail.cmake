# Mail judging: messages parsed and classified per second over real-sized mails made at the start
# (plain, HTML, multipart with attachments, up to the 300 KB limit), against reading the same files.
if(TARGET vnlibrary_static)
  quillo_bench(mail_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mail_bench.cpp
    LIBS vnlibrary_static)
endif()
