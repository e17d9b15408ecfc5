# quillo_export_list(<shared library target> <list file>)
#
# A shared library exports exactly the names of its list file and nothing else: not the platform
# layer or the static libraries linked into it, not the templates and type information that the
# compiler emits on the side. The list file lives next to the library's CMakeLists.txt and holds
# one entry a line (blank lines and lines starting with '#' are skipped):
#
#   CompareData                               a C function or variable, by its name
#   vorlan::createByProgId(std::basic_string_view<char, std::char_traits<char> >)
#                                             a C++ function or variable, by its full name as
#                                             `nm -DC` prints it (parameters included)
#   class quillo::ui::TNWButton               a C++ class: all its members, its vtable and type
#                                             information (and the thunks of its virtual members)
#
# Adding an export is adding its line. The test export_lists_tests compares each library's
# exported names with its list both ways: a name exported but not listed and a line that exports
# nothing both fail it.
function(quillo_export_list target list_file)
  get_filename_component(list_file ${list_file} ABSOLUTE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} lines)
  set(c_names)
  set(cxx_names)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(line MATCHES "^class[ \t]+([A-Za-z0-9_:]+)$")
      set(class ${CMAKE_MATCH_1})
      # Unquoted patterns are globs on the demangled name; '?' stands for a blank in them.
      list(APPEND cxx_names
        "${class}::*"
        "\"vtable for ${class}\""
        "\"typeinfo for ${class}\""
        "\"typeinfo name for ${class}\""
        "non-virtual?thunk?to?${class}::*"
        "virtual?thunk?to?${class}::*")
    elseif(line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      list(APPEND c_names "${line}")
    elseif(line MATCHES "\"")
      message(FATAL_ERROR "${list_file}: an exported name holds no double quote: ${line}")
    else()
      list(APPEND cxx_names "\"${line}\"")
    endif()
  endforeach()

  set(script "/* Made from ${list_file}; edit that file instead. */\n{\n  global:\n")
  foreach(name IN LISTS c_names)
    string(APPEND script "    ${name};\n")
  endforeach()
  if(cxx_names)
    string(APPEND script "    extern \"C++\" {\n")
    foreach(name IN LISTS cxx_names)
      string(APPEND script "      ${name};\n")
    endforeach()
    string(APPEND script "    };\n")
  endif()
  string(APPEND script "  local: *;\n};\n")
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "${script}" @ONLY)

  target_link_options(${target} PRIVATE -Wl,--version-script=${map})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map} ${list_file})
  set_property(GLOBAL APPEND PROPERTY QUILLO_EXPORT_LISTS "${target}|${list_file}")
endfunction()
