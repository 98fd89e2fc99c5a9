# Makes the Windows release (cmake -P, run by the windows_release target): the folder a user
# unpacks, OUT/NAME, and its zip, OUT/NAME.zip. The program and the DLLs go in stripped; their
# debugging information stays in OUT/debug, each file named in its binary's debug link.
#   -DNAME= -DVERSION= -DOUT= -DBUILD= (the build folder: tamberlo.exe, tamberlo-cli.exe, the
#   DLLs, lib/)
#   -DGUIDE= (the user's guide) -DGUIDE_PICTURES= (the folder of its pictures) -DOBJCOPY=
#   -DSTRIP= -DZIP= (Info-ZIP's zip)
foreach(var NAME VERSION OUT BUILD GUIDE GUIDE_PICTURES OBJCOPY STRIP ZIP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "windows_package.cmake: ${var} is not set")
  endif()
endforeach()

set(folder ${OUT}/${NAME})
set(debug ${OUT}/debug)
file(REMOVE_RECURSE ${folder} ${OUT}/${NAME}.zip)
file(MAKE_DIRECTORY ${folder}/licenses ${debug})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

# ---- the binaries, stripped ---------------------------------------------------------------

file(GLOB dlls ${BUILD}/tcl86*.dll ${BUILD}/tk86*.dll)
list(LENGTH dlls dll_count)
if(NOT dll_count EQUAL 2)
  message(FATAL_ERROR "expected the Tcl and the Tk DLL in ${BUILD}, found: ${dlls}")
endif()
# The binutils write the time of writing into a PE header unless told a time: the linked
# files carry none, and neither do their stripped copies, so a release depends only on its
# sources.
set(ENV{SOURCE_DATE_EPOCH} 0)
foreach(binary ${BUILD}/tamberlo.exe ${BUILD}/tamberlo-cli.exe ${dlls})
  get_filename_component(name ${binary} NAME)
  run(${OBJCOPY} --only-keep-debug ${binary} ${debug}/${name}.debug)
  # A DLL's exports and relocations have tables of their own, outside the symbol table.
  run(${STRIP} --strip-all -o ${folder}/${name} ${binary})
  # The link names the debug file and carries its checksum, so a debugger finds the right
  # one beside the binary or in its own debug folder.
  run(${OBJCOPY} --add-gnu-debuglink=${debug}/${name}.debug ${folder}/${name})
endforeach()

file(COPY ${BUILD}/lib ${GUIDE} DESTINATION ${folder})
# Every picture the guide shows, and no other, in guide/ beside it.
file(READ ${GUIDE} guide_text)
string(REGEX MATCHALL "src=\"guide/[^\"]+\"" guide_sources "${guide_text}")
file(MAKE_DIRECTORY ${folder}/guide)
foreach(source ${guide_sources})
  string(REGEX REPLACE "^src=\"guide/(.*)\"$" "\\1" picture "${source}")
  if(NOT EXISTS ${GUIDE_PICTURES}/${picture})
    message(FATAL_ERROR "the guide shows guide/${picture}, which is not in ${GUIDE_PICTURES}: "
                        "scripts/windows.sh guide-pictures takes them under Wine")
  endif()
  file(COPY ${GUIDE_PICTURES}/${picture} DESTINATION ${folder}/guide)
endforeach()

# ---- notices ------------------------------------------------------------------------------

# Text files for Windows: CR LF line ends, which every editor there shows as lines.
function(write_windows_text path text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${path} "${text}")
endfunction()

function(debian_version out package)
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${package} OUTPUT_VARIABLE version
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR version STREQUAL "")
    message(FATAL_ERROR "the Debian package ${package} is not installed: its notice is needed")
  endif()
  set(${out} ${version} PARENT_SCOPE)
endfunction()

# What the folder holds of other people's work: the licence file, the part and where it is,
# and the Debian package whose copyright statement the file is (the package the part was
# built from; for zlib the one whose licence is that of the copy in Tcl's sources).
set(components
  "Tcl.txt|Tcl: tcl86.dll, lib\\tcl8.6 and lib\\tcl8|tcl8.6-dev"
  "zlib.txt|zlib: compiled into tcl86.dll from Tcl's sources|zlib1g"
  "Tk.txt|Tk: tk86.dll and lib\\tk8.6|tk8.6-dev"
  "ICU.txt|ICU, its common library: in tamberlo.exe and tamberlo-cli.exe|libicu-dev"
  "nlohmann-json.txt|JSON for Modern C++ (nlohmann-json): in tamberlo.exe and\n      tamberlo-cli.exe|nlohmann-json3-dev"
  "GCC-runtime.txt|GCC's runtime libraries (libstdc++, libgcc): in tamberlo.exe and\n      tamberlo-cli.exe, under the GPL 3 with the GCC Runtime Library Exception|g++-mingw-w64-x86-64-posix"
  "mingw-w64.txt|The mingw-w64 runtime (start-up code, winpthreads): in tamberlo.exe,\n      tamberlo-cli.exe and the DLLs|mingw-w64-x86-64-dev")

set(listing "")
foreach(component ${components})
  string(REPLACE "|" ";" fields "${component}")
  list(GET fields 0 file)
  list(GET fields 1 part)
  list(GET fields 2 package)
  set(copyright /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "${copyright} is missing: the notice for ${part} is needed")
  endif()
  debian_version(version ${package})
  file(READ ${copyright} text)
  string(REGEX REPLACE "\n +" " " heading "${part}")
  write_windows_text(${folder}/licenses/${file}
    "${heading}\n\nThe copyright and licence statement of Debian's package ${package} ${version}:\n\n${text}")
  string(APPEND listing "  licenses\\${file}\n      ${part}\n")
endforeach()

write_windows_text(${folder}/README.txt "Tamberlo ${VERSION} for Windows

Start tamberlo.exe. Keep the folder together: the program needs the two DLLs and the lib
folder beside it. guide.html is the user's guide, with its pictures in the guide folder; the
program opens it from its header.

tamberlo-cli.exe is the command line for schedules, scripts and fleet tools: the same
cleanups under the same safety switches and PIN, with text or JSON output. Run
tamberlo-cli.exe --help in a command prompt for its commands.

Tamberlo asks for administrator rights when it starts without them; at its first start it
asks you to choose a PIN and shows a recovery code once.


Other people's software in this folder
--------------------------------------

The program is built with parts that others wrote and that their licences let us pass on
with their notices, which are in the licenses folder:

${listing}
LibTomMath, compiled into tcl86.dll, is released into the public domain (The Unlicense).
")

# ---- the zip ------------------------------------------------------------------------------

# The zip depends on the files' names and contents only, so the same sources give the same
# zip on any machine: the entries in name order, each with one fixed time and plain
# permissions, and no extra fields (-X: a tar-style writer puts each file's access and change
# times there), no folder entries (-D).
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${OUT} ${folder}/*)
list(SORT entries)
set(ENV{TZ} UTC)
foreach(entry ${entries})
  file(CHMOD ${OUT}/${entry} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
run(touch -d "2000-01-01 00:00:00" ${entries} WORKING_DIRECTORY ${OUT})
list(JOIN entries "\n" listing)
file(WRITE ${OUT}/${NAME}.files "${listing}\n")
run(${ZIP} -X -D -q -9 ${NAME}.zip -@ WORKING_DIRECTORY ${OUT} INPUT_FILE ${OUT}/${NAME}.files)
file(REMOVE ${OUT}/${NAME}.files)
