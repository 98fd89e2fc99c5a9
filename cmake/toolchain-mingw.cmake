# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model, needed for
# std::thread and std::mutex in libstdc++).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAMBERLO_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TAMBERLO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMBERLO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMBERLO_MINGW_TRIPLET}-windres)

# The cross-built dependencies live outside the checkout; scripts/windows.sh passes their
# prefixes in TAMBERLO_DEPS_PREFIXES.
set(CMAKE_FIND_ROOT_PATH /usr/${TAMBERLO_MINGW_TRIPLET} ${TAMBERLO_DEPS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAMBERLO_DEPS_PREFIXES)

# Test programs (and gtest's test discovery) run under Wine through this wrapper.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh)
endif()
