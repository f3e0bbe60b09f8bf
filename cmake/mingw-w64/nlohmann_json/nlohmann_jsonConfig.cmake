# nlohmann/json for the mingw-w64 build: the host's headers, reached through a folder
# that holds nothing but them, so that no glibc header shadows a mingw one.
if(NOT TARGET nlohmann_json::nlohmann_json)
  set(_morvane_json_include ${CMAKE_BINARY_DIR}/mingw-w64-include)
  file(MAKE_DIRECTORY ${_morvane_json_include})
  if(NOT EXISTS ${_morvane_json_include}/nlohmann)
    file(CREATE_LINK /usr/include/nlohmann ${_morvane_json_include}/nlohmann SYMBOLIC)
  endif()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_morvane_json_include})
  unset(_morvane_json_include)
endif()
