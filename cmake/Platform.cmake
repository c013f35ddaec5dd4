# Settings that depend on the target platform, read before the sources are configured.
if(QUORVANE_PLATFORM STREQUAL "windows")
  include("${CMAKE_CURRENT_LIST_DIR}/windows-deps.cmake")
endif()
