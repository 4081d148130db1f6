# The layers' include roots. A layer's target reaches the headers of its own folder and those of
# the layers it links, nothing else: each target gets an include root of its own under the build
# folder that holds links to its folders (or to single headers it hands on), and the root goes
# to whoever links the target. No target has the source root on its include path, so an include
# that runs up a layer names a file its target cannot find, and the build fails there.
#
# The links are made when the build is configured and point into the source tree, so an edited
# header is seen at once; the root is made again on every configure, so a folder taken from a
# target's list is gone from its root too.

# prnctrl_layer_headers(TARGET PATH...): PATH is a folder or a file, relative to the source root,
# and keeps that name under the root (`#include "ports/ring.h"`).
function(prnctrl_layer_headers target)
  set(root ${PROJECT_BINARY_DIR}/layers/${target})
  # Removes the links, never what they point at.
  file(REMOVE_RECURSE ${root})
  foreach(path IN LISTS ARGN)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${path})
      message(FATAL_ERROR "prnctrl_layer_headers(${target}): no ${path} in the source tree")
    endif()
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
