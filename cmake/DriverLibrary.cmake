# A driver library of ours, named as the platform's driver: libgpib.so.0 (soname libgpib.so.0)
# on Linux, Gpib-32.dll on Windows, each in a folder of its own in the build tree (`folder`,
# under the build tree's top) so that a program finds it there by the platform's name. Only the
# driver functions are exported: on Linux those the sources mark visible, on Windows those of the
# .def file (DEF, the folder's Gpib-32.def unless named), less the functions named in WITHOUT,
# since __stdcall alone would decorate the names. The import libraries, which nothing links, lie
# apart so that the drivers' do not clash.
#
#   orvanel_driver_library(target folder SOURCES file... [DEF file] [WITHOUT function...])
function(orvanel_driver_library target folder)
  cmake_parse_arguments(arg "" "DEF" "SOURCES;WITHOUT" ${ARGN})
  if(NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvanel_driver_library(${target}): SOURCES needed; "
                        "unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_library(${target} SHARED ${arg_SOURCES})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${folder}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${folder}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # It may use the drivers' layers and platform/, nothing of the program (cmake/Layers.cmake).
  set_property(TARGET ${target} PROPERTY ORVANEL_LAYER driver)
  if(WIN32)
    set(def_file ${CMAKE_CURRENT_SOURCE_DIR}/Gpib-32.def)
    if(arg_DEF)
      get_filename_component(def_file ${arg_DEF} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_file})
    file(READ ${def_file} def)
    foreach(name IN LISTS arg_WITHOUT)
      string(REGEX REPLACE "\n +${name} = [^\n]*" "" def "${def}")
    endforeach()
    # Written only when it changes, so that a new configure relinks nothing.
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    set(old "")
    if(EXISTS ${out})
      file(READ ${out} old)
    endif()
    if(NOT old STREQUAL def)
      file(WRITE ${out} "${def}")
    endif()
    target_sources(${target} PRIVATE ${out})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME Gpib-32 PREFIX ""
      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target})
  else()
    set_target_properties(${target} PROPERTIES OUTPUT_NAME gpib SOVERSION 0)
  endif()
endfunction()
