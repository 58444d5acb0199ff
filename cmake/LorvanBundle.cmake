# Lays the deliverables out as a relocatable bundle-shaped tree:
#   Lorvan.app/Contents/MacOS/Lorvan
#   Lorvan.app/Contents/Frameworks/*.so, pepper_host
#   Lorvan.app/Contents/Frameworks/plugins/*.so
#   Lorvan.app/Contents/Frameworks/zorUpdater.app/Contents/MacOS/zorUpdater
#   Lorvan.app/Contents/Resources/
# Every binary finds its libraries through $ORIGIN rpaths, so the tree works
# wherever it is copied.

set(LORVAN_BUNDLE ${CMAKE_BINARY_DIR}/Lorvan.app)
set(LORVAN_CONTENTS ${LORVAN_BUNDLE}/Contents)
set(LORVAN_MACOS_DIR ${LORVAN_CONTENTS}/MacOS)
set(LORVAN_FRAMEWORKS_DIR ${LORVAN_CONTENTS}/Frameworks)
set(LORVAN_PLUGINS_DIR ${LORVAN_FRAMEWORKS_DIR}/plugins)
set(LORVAN_RESOURCES_DIR ${LORVAN_CONTENTS}/Resources)
set(LORVAN_UPDATER_DIR ${LORVAN_FRAMEWORKS_DIR}/zorUpdater.app/Contents/MacOS)

function(_lorvan_place target dir rpath)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${dir}
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${rpath}"
    SKIP_BUILD_RPATH OFF)
endfunction()

# The host program: Contents/MacOS.
function(lorvan_bundle_program target)
  _lorvan_place(${target} ${LORVAN_MACOS_DIR} "$ORIGIN/../Frameworks")
endfunction()

# A shared library in Contents/Frameworks (libVQE and the stand-ins).
# OUTPUT_NAME keeps the deliverable's file name (libVQE.so, libStrova.so).
function(lorvan_bundle_library target)
  _lorvan_place(${target} ${LORVAN_FRAMEWORKS_DIR} "$ORIGIN")
endfunction()

# A helper program beside the libraries (pepper_host).
function(lorvan_bundle_helper target)
  _lorvan_place(${target} ${LORVAN_FRAMEWORKS_DIR} "$ORIGIN")
endfunction()

# A plug-in library in Contents/Frameworks/plugins.
function(lorvan_bundle_plugin target)
  _lorvan_place(${target} ${LORVAN_PLUGINS_DIR} "$ORIGIN:$ORIGIN/..")
endfunction()

# The updater inside its own nested bundle.
function(lorvan_bundle_updater target)
  _lorvan_place(${target} ${LORVAN_UPDATER_DIR} "$ORIGIN/../../..")
endfunction()

# Copies a source folder into Contents/Resources/<dest> at build time.
function(lorvan_bundle_resources name src dest)
  add_custom_target(${name} ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LORVAN_RESOURCES_DIR}/${dest}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${src} ${LORVAN_RESOURCES_DIR}/${dest}
    COMMENT "Copying ${name} into the bundle")
endfunction()
