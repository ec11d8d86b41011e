# toml++ for the drivers of ours that read settings files; looked up once for the whole tree.
if(TARGET tomlplusplus::tomlplusplus)
  return()
endif()
if(CMAKE_CROSSCOMPILING AND WIN32)
  # No toml++ for the target: the host's headers, used header-only. Only their own folder is put
  # on the include path, never all of the host's /usr/include.
  set(ORVANEL_TOML_HEADERS /usr/include/toml++ CACHE PATH "The host's toml++ headers")
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-headers)
  file(CREATE_LINK ${ORVANEL_TOML_HEADERS} ${CMAKE_BINARY_DIR}/host-headers/toml++ SYMBOLIC)
  add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED GLOBAL)
  target_include_directories(tomlplusplus::tomlplusplus INTERFACE ${CMAKE_BINARY_DIR}/host-headers)
  target_compile_definitions(tomlplusplus::tomlplusplus INTERFACE TOML_HEADER_ONLY=1)
elseif(ORVANEL_FUZZ)
  # The fuzzers reach into the parser: its code is compiled here, with their instrumentation,
  # rather than taken from the system's library. Its headers are on the default path.
  add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED GLOBAL)
  target_compile_definitions(tomlplusplus::tomlplusplus INTERFACE TOML_HEADER_ONLY=1)
else()
  find_package(tomlplusplus REQUIRED GLOBAL)
endif()
