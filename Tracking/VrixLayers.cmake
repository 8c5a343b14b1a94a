# The tracking kit's layers and the helper that declares its libraries.
#
# Every kit library sits at one layer. Libraries are declared bottom up, and a
# library may link only kit libraries declared before it (so of its own layer
# or a lower one). Outside the kit it may link the engine foundation (for the
# global allocation operators and the AllocateWithLabel family alone), the
# Platform stand-ins and system libraries, never another engine library.
# vrix_check_layers() refuses every other link, including ones added later with
# a plain target_link_libraries.

set(VRIX_LAYERS
  platform-core    # the platform layer's core: errors, memory, threads, clocks, log
  base             # the base library: containers, strings, locks, time, images
  platform-areas   # platform layer areas: camera, files, crypto, HTTP, sensors, textures, view
  image-core       # image buffers, image files, fixed point
  geometry         # numerics, pose maths, estimators, camera calibration
  image-routines   # pixel conversion, corners, pyramids, keypoint detection
  graph            # the dataflow graph, attributes and source nodes
  graph-facing     # parts of later areas that plug into the graph (motion-model nodes, pyramid source, ...)
  services         # remote configuration, device profiles, telemetry, cloud recognition
  api              # trackers, trackables, datasets, state
  trackers         # image targets, natural features, frame markers, text, SLAM, fusion, terrain
  entry            # the C interface and start-up
)

# Engine libraries the kit may link: the foundation holds the allocation entry
# points, the orvex_platform* libraries the stand-ins for the system.
set(VRIX_ALLOWED_ENGINE_LINKS "^(orvex_foundation|orvex_platform.*)$")

define_property(GLOBAL PROPERTY VRIX_LIBRARIES
  BRIEF_DOCS "Kit libraries in declaration order" FULL_DOCS "-")
set_property(GLOBAL PROPERTY VRIX_LIBRARIES "")

function(_vrix_layer_index layer out)
  list(FIND VRIX_LAYERS "${layer}" index)
  if(index LESS 0)
    message(FATAL_ERROR "Unknown kit layer '${layer}' (one of: ${VRIX_LAYERS})")
  endif()
  set(${out} ${index} PARENT_SCOPE)
endfunction()

# vrix_add_library(NAME <target> LAYER <layer> [DIRS ...] [SRCS ...] [EXCLUDE ...]
#                  [DEPS ...] [PRIVATE_DEPS ...] [NO_UNITY])
# One kit library (orvex_add_library) at the given layer.
function(vrix_add_library)
  cmake_parse_arguments(V "NO_UNITY" "NAME;LAYER" "DIRS;SRCS;EXCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  _vrix_layer_index("${V_LAYER}" index)
  get_property(declared GLOBAL PROPERTY VRIX_LIBRARIES)
  if(declared)
    list(GET declared -1 last)
    get_target_property(last_index ${last} VRIX_LAYER_INDEX)
    if(index LESS last_index)
      message(FATAL_ERROR "Kit library ${V_NAME} (layer ${V_LAYER}) is declared after ${last}, which sits "
                          "higher: declare the kit's libraries bottom up")
    endif()
  endif()
  set(no_unity "")
  if(V_NO_UNITY)
    set(no_unity NO_UNITY)
  endif()
  orvex_add_library(NAME ${V_NAME} DIRS ${V_DIRS} SRCS ${V_SRCS} EXCLUDE ${V_EXCLUDE}
                    DEPS ${V_DEPS} PRIVATE_DEPS ${V_PRIVATE_DEPS} ${no_unity})
  set_target_properties(${V_NAME} PROPERTIES VRIX_LAYER "${V_LAYER}" VRIX_LAYER_INDEX ${index})
  set_property(GLOBAL APPEND PROPERTY VRIX_LIBRARIES ${V_NAME})
endfunction()

# Checks every link of every kit library; called once all are declared.
function(vrix_check_layers)
  get_property(declared GLOBAL PROPERTY VRIX_LIBRARIES)
  set(position 0)
  foreach(lib IN LISTS declared)
    set(links "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(found ${lib} ${property})
      if(found)
        # A static library's private links show here as $<LINK_ONLY:name>.
        string(REGEX REPLACE "\\$<LINK_ONLY:([^>]*)>" "\\1" found "${found}")
        list(APPEND links ${found})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES links)
    get_target_property(layer ${lib} VRIX_LAYER)
    foreach(dep IN LISTS links)
      list(FIND declared "${dep}" dep_position)
      if(dep_position GREATER_EQUAL 0)
        if(dep_position GREATER_EQUAL position)
          get_target_property(dep_layer ${dep} VRIX_LAYER)
          message(FATAL_ERROR "Kit library ${lib} (layer ${layer}) links ${dep} (layer ${dep_layer}), which is "
                              "declared after it: a kit library links only earlier layers. Reach a higher area "
                              "through an interface, a factory registered by name or a hook set at start-up.")
        endif()
      elseif(dep MATCHES "^orvex_" AND NOT dep MATCHES "${VRIX_ALLOWED_ENGINE_LINKS}")
        message(FATAL_ERROR "Kit library ${lib} links the engine library ${dep}: the kit uses only the "
                            "foundation's allocation entry points and the Platform stand-ins")
      elseif(dep MATCHES "^vrix_")
        message(FATAL_ERROR "Kit library ${lib} links ${dep}, which is not declared with vrix_add_library")
      endif()
    endforeach()
    math(EXPR position "${position} + 1")
  endforeach()
endfunction()
