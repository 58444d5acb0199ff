# cmake -DSCRIPT=<in.js> -DOUTPUT_SCRIPT=<out.js> -DOUTPUT_HEADER=<out.h>
#       -DCONSTANT=<name> -P embed_script.cmake
# Writes the script without indentation, blank lines and whole-line `//`
# comments (the scripts embedded have no template literals or multi-line
# strings, where that would matter), and a header holding that text as
# `inline constexpr char lorvan::cef::<CONSTANT>[]`.
foreach(var SCRIPT OUTPUT_SCRIPT OUTPUT_HEADER CONSTANT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_script.cmake: ${var} is not set")
  endif()
endforeach()

file(READ ${SCRIPT} text)
set(text "\n${text}")
string(REGEX REPLACE "\n[ \t]+" "\n" text "${text}")
string(REGEX REPLACE "\n//[^\n]*" "" text "${text}")
string(REGEX REPLACE "\n\n+" "\n" text "${text}")
string(REGEX REPLACE "^\n" "" text "${text}")
string(REGEX REPLACE "\n$" "" text "${text}")

if(text MATCHES "\\)JS\"")
  message(FATAL_ERROR "${SCRIPT} holds )JS\", which ends the raw string")
endif()

get_filename_component(name ${SCRIPT} NAME)
string(LENGTH "${text}" size)
file(WRITE ${OUTPUT_SCRIPT}.tmp "${text}\n")
file(WRITE ${OUTPUT_HEADER}.tmp
"// Generated from ${name} by embed_script.cmake: edit the script.
#pragma once

namespace lorvan::cef {

// ${size} bytes.
inline constexpr char ${CONSTANT}[] = R\"JS(${text})JS\";

}  // namespace lorvan::cef
")
# Unchanged outputs keep their times: nothing that includes them rebuilds.
file(COPY_FILE ${OUTPUT_SCRIPT}.tmp ${OUTPUT_SCRIPT} ONLY_IF_DIFFERENT)
file(COPY_FILE ${OUTPUT_HEADER}.tmp ${OUTPUT_HEADER} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT_SCRIPT}.tmp ${OUTPUT_HEADER}.tmp)
