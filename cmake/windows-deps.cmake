# Third-party libraries for the Windows build, kept in the build folder so a rebuild reuses them:
# - libsodium, cross-built once from Debian's source package (a minute or two);
# - nlohmann-json, header-only: the host's Debian headers, exposed through a folder of their own so
#   the cross compiler never sees the rest of the host's /usr/include;
# - zlib comes from Debian's mingw package and is found in the cross root.
set(QUORVANE_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/deps" CACHE PATH "Cross-built libraries for Windows")

if(NOT EXISTS "${QUORVANE_WINDOWS_DEPS}/lib/libsodium.a")
  message(STATUS "Cross-building libsodium into ${QUORVANE_WINDOWS_DEPS}")
  execute_process(
    COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/windows/build-libsodium.sh" "${QUORVANE_WINDOWS_DEPS}"
    RESULT_VARIABLE sodium_result)
  if(NOT sodium_result EQUAL 0)
    message(FATAL_ERROR "libsodium cross-build failed")
  endif()
endif()

set(json_headers "/usr/include/nlohmann")
if(NOT EXISTS "${json_headers}/json.hpp")
  message(FATAL_ERROR "nlohmann-json headers not found (Debian package nlohmann-json3-dev)")
endif()
file(MAKE_DIRECTORY "${QUORVANE_WINDOWS_DEPS}/json/include")
file(CREATE_LINK "${json_headers}" "${QUORVANE_WINDOWS_DEPS}/json/include/nlohmann" SYMBOLIC)
set(json_config_dir "${QUORVANE_WINDOWS_DEPS}/json/cmake")
file(WRITE "${json_config_dir}/nlohmann_jsonConfig.cmake" "\
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES \"${QUORVANE_WINDOWS_DEPS}/json/include\")
endif()
")
configure_file("/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake"
               "${json_config_dir}/nlohmann_jsonConfigVersion.cmake" COPYONLY)
set(nlohmann_json_DIR "${json_config_dir}" CACHE PATH "nlohmann-json for the Windows build" FORCE)

add_library(quorvane_sodium STATIC IMPORTED GLOBAL)
set_target_properties(quorvane_sodium PROPERTIES
  IMPORTED_LOCATION "${QUORVANE_WINDOWS_DEPS}/lib/libsodium.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QUORVANE_WINDOWS_DEPS}/include"
  # The static library must be told that it is not being imported from a DLL.
  INTERFACE_COMPILE_DEFINITIONS "SODIUM_STATIC")
include("${CMAKE_CURRENT_LIST_DIR}/webview2-sdk.cmake")
