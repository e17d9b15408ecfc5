# The list stores, the HTTP GET class and the component's class factory.
list(APPEND VORLAN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/text_field.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/password_field.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VorlanFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TNWEmail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TNWFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrisaAccount.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrisaHttpClass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/component.cpp)
