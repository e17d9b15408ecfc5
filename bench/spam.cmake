# Spam check: the time per mail of a child's check at 250, 1,000 and 4,000 mails of the webmail
# stand-in, against a plain libcurl handle fetching the same pages; a parent's check of 1,000 mails
# with the share of time in HTTP and in judging; and the download of mail sources through the webmail
# client against the plain handle.
if(TARGET qospam_core AND TARGET webmail_standin_support)
  quillo_bench(spam_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/spam_bench.cpp
    LIBS qospam_core webmail_standin_support CURL::libcurl)
  add_dependencies(spam_bench VNLibrary quillo_data webmail-server)
  # The start-up check runs over a small mailbox (three list pages): a check of the full one takes
  # minutes on a loaded machine.
  set_tests_properties(bench_spam_bench_smoke PROPERTIES
    ENVIRONMENT "QUILLO_PROGRAM_DIR=${QUILLO_PROGRAM_DIR};QUILLO_SPAM_BENCH_MAILS=45")
endif()
