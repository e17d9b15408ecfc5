# The web filter.
list(APPEND VORLAN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/address_head.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visit_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_tracker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/judged_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filter_core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AddUrlForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuilloWeb.cpp)
list(APPEND VORLAN_LIBS vnlibrary_loader vnlib_match quillo_settings TNWControl)
list(APPEND VORLAN_LIBS quillo_messages) # without the filter's browser the add-site window opens the report page through the opener
