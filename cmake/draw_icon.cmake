# Draws the program's icon into app/windows/tamberlo.ico, the file the Windows build uses:
# a tile in the window's dark background with a "T" in its link colour and a spark. One
# 256-pixel PNG for the large views, plain bitmaps from 64 down to 16 pixels, no time stamps.
# Run by hand when the drawing changes, and commit the file:
#   cmake -P cmake/draw_icon.cmake
get_filename_component(root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
find_program(IMAGEMAGICK NAMES magick convert-im6.q16 convert REQUIRED)
execute_process(
  COMMAND ${IMAGEMAGICK} -size 256x256 xc:none
          -fill "#2e2e2e" -draw "roundrectangle 8,8 247,247 52,52"
          -fill "#40c4ff" -draw "roundrectangle 52,58 204,98 10,10"
          -draw "roundrectangle 108,58 148,206 10,10"
          -fill white
          -draw "polygon 196,120 204,146 230,154 204,162 196,188 188,162 162,154 188,146"
          -depth 8 -define png:exclude-chunks=date,time
          -define icon:auto-resize=256,64,48,32,24,16 ${root}/app/windows/tamberlo.ico
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the icon could not be drawn (${status})")
endif()
