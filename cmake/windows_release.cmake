# The Windows release: dist/tamberlo-<version>-windows.zip in the build folder, with the
# folder it unpacks to beside it and the debugging information of its binaries in dist/debug
# (target windows_release; scripts/windows.sh zip builds it).
set(TAMBERLO_RELEASE_NAME tamberlo-${PROJECT_VERSION}-windows)
set(TAMBERLO_RELEASE_ZIP ${CMAKE_BINARY_DIR}/dist/${TAMBERLO_RELEASE_NAME}.zip)
find_program(TAMBERLO_ZIP zip REQUIRED)
# The guide's pictures: the Windows build's own, taken under Wine by its GUI test
# (scripts/windows.sh guide-pictures puts them in docs/guide), kept with the sources so that
# the release depends on nothing but them.
set(TAMBERLO_GUIDE_PICTURES "${PROJECT_SOURCE_DIR}/docs/guide" CACHE PATH
    "Folder of the user's guide's pictures")
file(GLOB _guide_pictures ${TAMBERLO_GUIDE_PICTURES}/*.png)
# The lib folder is made anew at each configuration (cmake/deps_windows.cmake).
file(GLOB_RECURSE _release_lib ${CMAKE_BINARY_DIR}/lib/*)
add_custom_command(
  OUTPUT ${TAMBERLO_RELEASE_ZIP}
  COMMAND ${CMAKE_COMMAND} -DNAME=${TAMBERLO_RELEASE_NAME} -DVERSION=${PROJECT_VERSION}
          -DOUT=${CMAKE_BINARY_DIR}/dist -DBUILD=${CMAKE_BINARY_DIR}
          -DGUIDE=${PROJECT_SOURCE_DIR}/docs/guide.html -DGUIDE_PICTURES=${TAMBERLO_GUIDE_PICTURES}
          -DOBJCOPY=${CMAKE_OBJCOPY} -DSTRIP=${CMAKE_STRIP} -DZIP=${TAMBERLO_ZIP}
          -P ${PROJECT_SOURCE_DIR}/cmake/windows_package.cmake
  DEPENDS tamberlo tamberlo-cli ${PROJECT_SOURCE_DIR}/cmake/windows_package.cmake
          ${PROJECT_SOURCE_DIR}/docs/guide.html ${_guide_pictures} ${_release_lib}
  COMMENT "Making ${TAMBERLO_RELEASE_NAME}.zip"
  VERBATIM)
add_custom_target(windows_release DEPENDS ${TAMBERLO_RELEASE_ZIP})
