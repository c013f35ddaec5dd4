# The WebView2 SDK (Microsoft.Web.WebView2 from NuGet, pinned), restored once into the Windows
# build's deps folder by the machine's own dotnet and NuGet sources. Nothing of it is kept in the
# source tree. Gives:
# - quorvane_webview2_sdk: an interface target with the SDK headers, the EventToken.h shim mingw
#   needs, and the generated __CRT_UUID_DECL lines that let __uuidof name the SDK's interfaces;
# - QUORVANE_WEBVIEW2_LOADER_DLL and QUORVANE_WEBVIEW2_LICENSE/NOTICE: the files that ship beside
#   the program.
set(QUORVANE_WEBVIEW2_VERSION "1.0.4314.35")
set(webview2_packages "${QUORVANE_WINDOWS_DEPS}/nuget")
set(QUORVANE_WEBVIEW2_SDK
    "${webview2_packages}/microsoft.web.webview2/${QUORVANE_WEBVIEW2_VERSION}" CACHE INTERNAL "")
set(webview2_header "${QUORVANE_WEBVIEW2_SDK}/build/native/include/WebView2.h")

if(NOT EXISTS "${webview2_header}")
  find_program(QUORVANE_DOTNET dotnet REQUIRED)
  execute_process(COMMAND "${QUORVANE_DOTNET}" --version OUTPUT_VARIABLE dotnet_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE dotnet_result)
  if(NOT dotnet_result EQUAL 0 OR NOT dotnet_version MATCHES "^([0-9]+)\\.")
    message(FATAL_ERROR "dotnet does not run; it restores the WebView2 SDK from NuGet")
  endif()
  # The restore project targets the installed SDK's own framework, so no other one is fetched.
  set(QUORVANE_DOTNET_TFM "net${CMAKE_MATCH_1}.0")
  set(restore_dir "${QUORVANE_WINDOWS_DEPS}/nuget-restore")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/webview2/restore.csproj.in"
                 "${restore_dir}/restore.csproj" @ONLY)
  message(STATUS "Restoring Microsoft.Web.WebView2 ${QUORVANE_WEBVIEW2_VERSION} from NuGet")
  execute_process(
    COMMAND "${QUORVANE_DOTNET}" restore "${restore_dir}/restore.csproj"
            --packages "${webview2_packages}" --nologo
    WORKING_DIRECTORY "${restore_dir}"
    RESULT_VARIABLE restore_result)
  if(NOT restore_result EQUAL 0 OR NOT EXISTS "${webview2_header}")
    message(FATAL_ERROR "restoring the WebView2 SDK from NuGet failed")
  endif()
endif()

set(QUORVANE_WEBVIEW2_LOADER_DLL "${QUORVANE_WEBVIEW2_SDK}/runtimes/win-x64/native/WebView2Loader.dll"
    CACHE INTERNAL "")
set(QUORVANE_WEBVIEW2_LICENSE "${QUORVANE_WEBVIEW2_SDK}/LICENSE.txt" CACHE INTERNAL "")
set(QUORVANE_WEBVIEW2_NOTICE "${QUORVANE_WEBVIEW2_SDK}/NOTICE.txt" CACHE INTERNAL "")

# __uuidof needs a __CRT_UUID_DECL for every interface; the header declares each one with
# MIDL_INTERFACE("uuid") on the line before its name. Written only when the text changes.
set(webview2_uuids "${QUORVANE_WINDOWS_DEPS}/webview2/include/webview2_uuids.h")
file(STRINGS "${webview2_header}" webview2_lines REGEX "MIDL_INTERFACE\\(\"|^ *ICoreWebView2[A-Za-z0-9_]* : public")
set(uuid_text "// Generated from WebView2.h ${QUORVANE_WEBVIEW2_VERSION}: __uuidof for its interfaces.\n#pragma once\n#include \"WebView2.h\"\n")
# The runtime version this SDK was built against, which the environment options ask for.
file(STRINGS "${QUORVANE_WEBVIEW2_SDK}/build/native/include/WebView2EnvironmentOptions.h" target_line
     REGEX "define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
if(NOT target_line MATCHES "L\"([0-9.]+)\"")
  message(FATAL_ERROR "WebView2EnvironmentOptions.h names no target product version")
endif()
string(APPEND uuid_text "#define QUORVANE_WEBVIEW2_TARGET_VERSION L\"${CMAKE_MATCH_1}\"\n")
set(pending_uuid "")
foreach(line IN LISTS webview2_lines)
  if(line MATCHES "MIDL_INTERFACE\\(\"([0-9a-fA-F-]+)\"\\)")
    set(pending_uuid "${CMAKE_MATCH_1}")
  elseif(pending_uuid AND line MATCHES "^ *([A-Za-z0-9_]+) : public")
    string(APPEND uuid_text "__CRT_UUID_DECL(${CMAKE_MATCH_1}, 0x")
    string(REPLACE "-" ";" parts "${pending_uuid}")
    list(GET parts 0 p0)
    list(GET parts 1 p1)
    list(GET parts 2 p2)
    list(GET parts 3 p3)
    list(GET parts 4 p4)
    string(APPEND uuid_text "${p0}, 0x${p1}, 0x${p2}")
    string(SUBSTRING "${p3}${p4}" 0 16 bytes)
    foreach(i RANGE 0 14 2)
      string(SUBSTRING "${bytes}" ${i} 2 byte)
      string(APPEND uuid_text ", 0x${byte}")
    endforeach()
    string(APPEND uuid_text ")\n")
    set(pending_uuid "")
  endif()
endforeach()
set(uuid_old "")
if(EXISTS "${webview2_uuids}")
  file(READ "${webview2_uuids}" uuid_old)
endif()
if(NOT uuid_old STREQUAL uuid_text)
  file(WRITE "${webview2_uuids}" "${uuid_text}")
endif()

add_library(quorvane_webview2_sdk INTERFACE)
target_include_directories(quorvane_webview2_sdk SYSTEM INTERFACE
  "${QUORVANE_WEBVIEW2_SDK}/build/native/include" "${CMAKE_CURRENT_LIST_DIR}/webview2"
  "${QUORVANE_WINDOWS_DEPS}/webview2/include")
# The SDK header marks regions with MSVC pragmas that GCC does not know.
target_compile_options(quorvane_webview2_sdk INTERFACE -Wno-unknown-pragmas)
