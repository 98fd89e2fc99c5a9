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
set(TAMBERLO_MANIFEST ${_resources}/tamberlo.manifest)

# The icon is kept as a file, drawn once by cmake/draw_icon.cmake: drawn at each build, it
# came out differently from one ImageMagick security update to the next, and the release
# would not be the same from one machine to another.
set(TAMBERLO_ICON ${PROJECT_SOURCE_DIR}/app/windows/tamberlo.ico)

configure_file(${PROJECT_SOURCE_DIR}/app/windows/tamberlo.manifest.in ${TAMBERLO_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/app/windows/tamberlo.rc.in ${_resources}/tamberlo.rc @ONLY)
target_sources(tamberlo PRIVATE ${_resources}/tamberlo.rc)
set_source_files_properties(${_resources}/tamberlo.rc PROPERTIES
  OBJECT_DEPENDS "${TAMBERLO_ICON};${TAMBERLO_MANIFEST}")
# windres takes the preprocessor's definitions and include folders but none of the C++
# compiler's options (warnings among them), which it would refuse.
set(CMAKE_RC_COMPILE_OBJECT "<CMAKE_RC_COMPILER> -O coff <DEFINES> <INCLUDES> <SOURCE> <OBJECT>")
