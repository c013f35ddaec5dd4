# Text files embedded into the binary as string constants, so page scripts stay real .js files that
# can be tested in a browser and still ship inside the program.
#
#   quorvane_embed_text_files(<target> NAME <base> NAMESPACE <ns> FILES <file>...)
#
# generates ${CMAKE_BINARY_DIR}/generated/<base>.h declaring, for each file, a
# `extern const std::string_view <NAME>` in namespace <ns> (the file name in upper case, every
# character that is not a letter or digit turned into "_": bridge_client.js -> BRIDGE_CLIENT_JS),
# and <base>.cpp defining them; the .cpp is rebuilt whenever one of the files changes.

set(QUORVANE_EMBED_WRITER "${CMAKE_CURRENT_LIST_DIR}/embed_text_files_write.cmake")

function(quorvane_embed_constant_name out file)
  get_filename_component(name "${file}" NAME)
  string(TOUPPER "${name}" name)
  string(MAKE_C_IDENTIFIER "${name}" name)
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

function(quorvane_embed_text_files target)
  cmake_parse_arguments(EMBED "" "NAME;NAMESPACE" "FILES" ${ARGN})
  if(NOT EMBED_NAME OR NOT EMBED_NAMESPACE)
    message(FATAL_ERROR "quorvane_embed_text_files: NAME and NAMESPACE are required")
  endif()
  set(out_dir "${CMAKE_BINARY_DIR}/generated")
  set(header "${out_dir}/${EMBED_NAME}.h")
  set(source "${out_dir}/${EMBED_NAME}.cpp")

  set(declarations "")
  foreach(file IN LISTS EMBED_FILES)
    quorvane_embed_constant_name(constant "${file}")
    get_filename_component(shown "${file}" NAME)
    string(APPEND declarations "// ${shown}\nextern const std::string_view ${constant};\n")
  endforeach()
  file(CONFIGURE OUTPUT "${header}" CONTENT
"#pragma once
// Generated from the embedded text files; do not edit.

#include <string_view>

namespace ${EMBED_NAMESPACE} {

${declarations}
}  // namespace ${EMBED_NAMESPACE}
" @ONLY)

  add_custom_command(
    OUTPUT "${source}"
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${source}" "-DHEADER=${EMBED_NAME}.h"
            "-DNAMESPACE=${EMBED_NAMESPACE}" "-DFILES=${EMBED_FILES}" -P "${QUORVANE_EMBED_WRITER}"
    DEPENDS ${EMBED_FILES} "${QUORVANE_EMBED_WRITER}" "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Embedding ${EMBED_NAME}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}")
  target_include_directories(${target} PUBLIC "${out_dir}")
endfunction()
