# Folders of the build. A folder that the build names must be there: a misspelt or missing folder
# stops the configure instead of quietly dropping a part of the system.
#
# quillo_add_folders(<folder>...)
#   Adds each folder (add_subdirectory) in the order given.
#
# quillo_existing_folders(<out-var> <folder>...)
#   Sets <out-var> to the folders, in the order given, after checking that each exists (for folders
#   that are not CMake folders of their own, such as the library's source areas).
#
# quillo_check_unlisted_folders(<pattern>... LISTED <folder>...)
#   Stops the configure when a folder matched by a pattern (relative to the current source folder,
#   e.g. "*" or "outside/*") has a CMakeLists.txt but is not in the list, so a new folder is never
#   left out of the build by a list that forgot it.

function(quillo_existing_folders out)
  set(found)
  foreach(dir ${ARGN})
    if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
      message(FATAL_ERROR "Folder '${dir}' (listed in ${CMAKE_CURRENT_LIST_FILE}) does not exist")
    endif()
    list(APPEND found ${dir})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(quillo_add_folders)
  quillo_existing_folders(folders ${ARGN})
  foreach(dir ${folders})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "Folder '${dir}' (listed in ${CMAKE_CURRENT_LIST_FILE}) has no CMakeLists.txt")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()

function(quillo_check_unlisted_folders)
  cmake_parse_arguments(ARG "" "" "LISTED" ${ARGN})
  foreach(pattern ${ARG_UNPARSED_ARGUMENTS})
    file(GLOB found RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${pattern}/CMakeLists.txt)
    foreach(file ${found})
      get_filename_component(dir ${file} DIRECTORY)
      if(NOT dir IN_LIST ARG_LISTED)
        message(FATAL_ERROR "Folder '${dir}' has a CMakeLists.txt but is not in the folder list of ${CMAKE_CURRENT_LIST_FILE}")
      endif()
    endforeach()
  endforeach()
endfunction()
