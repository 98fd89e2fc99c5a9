find_package(PkgConfig REQUIRED)
pkg_check_modules(TCLTK REQUIRED IMPORTED_TARGET tcl8.6 tk8.6)
# The binding reads the display's pending input itself (tk/tk.cpp).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(LNK REQUIRED IMPORTED_TARGET liblnk)
# libcrypto goes into the programs whole: loading and binding the shared library costs
# each start some milliseconds, more than a command-line scan of a folder takes.
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(Threads REQUIRED)

# What the platform layer and the core use; the toolkit is the UI's alone.
add_library(tamberlo_deps INTERFACE)
target_link_libraries(tamberlo_deps INTERFACE
  PkgConfig::ICU PkgConfig::LNK OpenSSL::Crypto nlohmann_json::nlohmann_json Threads::Threads)
add_library(tamberlo_tk_deps INTERFACE)
target_link_libraries(tamberlo_tk_deps INTERFACE PkgConfig::TCLTK PkgConfig::X11)
# Each function and object in a section of its own, so that the linker keeps only what a
# program reaches: the duplicate finder, whose file reading shares an object file with the
# shredder, then carries neither the shredder nor the random source behind it.
target_compile_options(tamberlo_deps INTERFACE -ffunction-sections -fdata-sections)
target_link_options(tamberlo_deps INTERFACE -Wl,--gc-sections)
# So is the C++ library: binding it at each start costs a command-line run about a
# millisecond. (ICU, which the programs call through its C interface, keeps its own.)
target_link_options(tamberlo_deps INTERFACE -static-libstdc++ -static-libgcc)
