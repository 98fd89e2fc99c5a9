# Each layer's target finds only its own headers and those of the layers below it: a probe
# compiled as a file of the core finds core/ and platform/ but not ui/ or cli/, and one
# compiled as a file of the binding does not find core/. Run with -DBUILD=<build folder>.
function(build_probe name expect_success)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target layer_probe_${name}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect_success AND NOT rc EQUAL 0)
    message(FATAL_ERROR "the probe ${name} did not compile:\n${out}")
  endif()
  if(NOT expect_success)
    if(rc EQUAL 0)
      message(FATAL_ERROR "the probe ${name} compiled: its target sees a layer above it")
    endif()
    # Refused because the header is not there for it, not for any other fault.
    if(NOT out MATCHES "No such file or directory")
      message(FATAL_ERROR "the probe ${name} failed for another reason:\n${out}")
    endif()
  endif()
endfunction()

build_probe(core_sees_own TRUE)
build_probe(core_sees_ui FALSE)
build_probe(core_sees_cli FALSE)
build_probe(tk_sees_core FALSE)
