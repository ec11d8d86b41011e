# Each layer's headers reach a target only through that layer's own include root, a folder in the
# build tree that holds a link to the layer's source folder and nothing else. A target thus sees
# its own layer and the layers it links, and an include of a layer above it fails to compile.
#
# Which layers each layer may link, checked over the whole build by orvanel_check_layers(): the
# program's layers stand on gpib/, the drivers of ours on driver_kit/, and both on platform/,
# which uses none; nothing of the program reaches a driver. "driver" stands for the driver
# libraries themselves (orvanel_driver_library).
set(ORVANEL_LAYER_USES_platform "")
set(ORVANEL_LAYER_USES_gpib platform)
set(ORVANEL_LAYER_USES_measure gpib)
set(ORVANEL_LAYER_USES_ui "")
set(ORVANEL_LAYER_USES_driver_kit platform)
set(ORVANEL_LAYER_USES_sim driver_kit platform)
set(ORVANEL_LAYER_USES_bridge driver_kit platform)
set(ORVANEL_LAYER_USES_recorder driver_kit sim platform)
set(ORVANEL_LAYER_USES_driver driver_kit sim bridge recorder platform)

function(orvanel_layer target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL INTERFACE_LIBRARY)
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
  set_property(TARGET ${target} PROPERTY ORVANEL_LAYER ${folder})
endfunction()

# The targets of this folder and of every folder below it.
function(orvanel_targets_below folder out)
  get_property(found DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(below DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS below)
    orvanel_targets_below(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Every link of a target with a layer goes to its own layer or to one its layer may use; a link
# that does not ends the configuration, naming both.
function(orvanel_check_layers)
  orvanel_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(layer ${target} ORVANEL_LAYER)
    if(NOT layer)
      continue()
    endif()
    set(links)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(more ${target} ${property})
      if(more)
        list(APPEND links ${more})
      endif()
    endforeach()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(NOT TARGET ${link})
        continue()
      endif()
      get_target_property(used ${link} ORVANEL_LAYER)
      if(used AND NOT used STREQUAL layer AND NOT used IN_LIST ORVANEL_LAYER_USES_${layer})
        set(allowed "no other layer")
        if(ORVANEL_LAYER_USES_${layer})
          list(JOIN ORVANEL_LAYER_USES_${layer} "/, " allowed)
          set(allowed "${allowed}/ only")
        endif()
        message(FATAL_ERROR "${target} (${layer}/) links ${link} (${used}/), which ${layer}/ "
                            "may not use: it may use ${allowed} (cmake/Layers.cmake)")
      endif()
    endforeach()
  endforeach()
endfunction()
