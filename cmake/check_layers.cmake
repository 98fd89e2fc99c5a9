# Fails when a file of a lower layer includes a header of a higher one: the platform layer
# sees only itself, the core sees the platform, and only the UI sees the toolkit (the command
# line, beside the UI, sees the core and the platform alone).
set(rules
  "platform|\"core/|\"tk/|\"ui/|\"app/|\"cli/|<tcl|<tk\\.h"
  "core|\"tk/|\"ui/|\"app/|\"cli/|<tcl|<tk\\.h"
  "cli|\"tk/|\"ui/|\"app/|<tcl|<tk\\.h"
  "tk|\"ui/|\"app/"
  "ui|\"app/")
set(failures "")
foreach(rule ${rules})
  string(REPLACE "|" ";" parts "${rule}")
  list(POP_FRONT parts folder)
  file(GLOB_RECURSE files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(file ${files})
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${includes})
      foreach(banned ${parts})
        if(line MATCHES "${banned}")
          file(RELATIVE_PATH rel "${ROOT}" "${file}")
          string(APPEND failures "  ${rel}: ${line}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "A lower layer includes a higher one:\n${failures}")
endif()
message(STATUS "layers hold")
