# The resources of tamberlo.exe (its icon, application manifest and version), compiled by
# the toolchain's windres. Included once the tamberlo target exists.

# Windows wants four numbers; the project's version gives up to four.
set(_parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR})
foreach(part PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    list(APPEND _parts 0)
  else()
    list(APPEND _parts ${PROJECT_VERSION_${part}})
  endif()
endforeach()
string(JOIN "," TAMBERLO_VERSION_COMMAS ${_parts})
string(JOIN "." TAMBERLO_VERSION_QUAD ${_parts})

set(_resources ${CMAKE_BINARY_DIR}/resources)
set(TAMBERLO_ICON ${_resources}/tamberlo.ico)
set(TAMBERLO_MANIFEST ${_resources}/tamberlo.manifest)

# The icon is drawn here rather than kept as a picture: a tile in the window's dark
# background with a "T" in its link colour and a spark. One 256-pixel PNG for the large
# views, plain bitmaps from 64 down to 16 pixels; no time stamps, so the same drawing gives
# the same file.
find_program(TAMBERLO_IMAGEMAGICK NAMES magick convert-im6.q16 convert REQUIRED)
add_custom_command(
  OUTPUT ${TAMBERLO_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_resources}
  COMMAND ${TAMBERLO_IMAGEMAGICK} -size 256x256 xc:none
          -fill "#2e2e2e" -draw "roundrectangle 8,8 247,247 52,52"
          -fill "#40c4ff" -draw "roundrectangle 52,58 204,98 10,10"
          -draw "roundrectangle 108,58 148,206 10,10"
          -fill white
          -draw "polygon 196,120 204,146 230,154 204,162 196,188 188,162 162,154 188,146"
          -depth 8 -define png:exclude-chunks=date,time
          -define icon:auto-resize=256,64,48,32,24,16 ${TAMBERLO_ICON}
  DEPENDS ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Drawing the program's icon"
  VERBATIM)

configure_file(${PROJECT_SOURCE_DIR}/app/windows/tamberlo.manifest.in ${TAMBERLO_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/app/windows/tamberlo.rc.in ${_resources}/tamberlo.rc @ONLY)
target_sources(tamberlo PRIVATE ${_resources}/tamberlo.rc)
set_source_files_properties(${_resources}/tamberlo.rc PROPERTIES
  OBJECT_DEPENDS "${TAMBERLO_ICON};${TAMBERLO_MANIFEST}")
# windres takes the preprocessor's definitions and include folders but none of the C++
# compiler's options (warnings among them), which it would refuse.
set(CMAKE_RC_COMPILE_OBJECT "<CMAKE_RC_COMPILER> -O coff <DEFINES> <INCLUDES> <SOURCE> <OBJECT>")
