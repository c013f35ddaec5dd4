# The program as the update tests need it: the same code, with an update endpoint on the test
# update server (https://127.0.0.1:3443 inside the test's own network namespace) and a public key
# made here by the minisign tool. Only the configuration's source is compiled again, against its
# own generated settings header; everything else comes from the libraries of this build.
set(QUORVANE_E2E_UPDATER_DIR "${CMAKE_BINARY_DIR}/e2e-updater")
file(MAKE_DIRECTORY "${QUORVANE_E2E_UPDATER_DIR}/generated")
if(NOT EXISTS "${QUORVANE_E2E_UPDATER_DIR}/minisign.pub")
  execute_process(
    COMMAND minisign -G -W -p "${QUORVANE_E2E_UPDATER_DIR}/minisign.pub"
            -s "${QUORVANE_E2E_UPDATER_DIR}/minisign.key"
    RESULT_VARIABLE _minisign_result OUTPUT_QUIET ERROR_QUIET)
  if(NOT _minisign_result EQUAL 0)
    message(FATAL_ERROR "minisign -G failed; is the minisign package installed?")
  endif()
endif()
execute_process(COMMAND base64 -w0 "${QUORVANE_E2E_UPDATER_DIR}/minisign.pub"
                OUTPUT_VARIABLE _e2e_pubkey OUTPUT_STRIP_TRAILING_WHITESPACE)

block()
  set(QUORVANE_UPDATE_ENDPOINT_LITERAL "\"https://127.0.0.1:3443/desktop/latest.json\"")
  set(QUORVANE_UPDATE_PUBKEY_LITERAL "\"${_e2e_pubkey}\"")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in"
                 "${QUORVANE_E2E_UPDATER_DIR}/generated/build_settings.h" @ONLY)
endblock()

add_executable(quorvane_update_e2e "${CMAKE_SOURCE_DIR}/src/main.cpp"
                                   "${CMAKE_SOURCE_DIR}/src/config/app_config.cpp")
target_include_directories(quorvane_update_e2e BEFORE PRIVATE "${QUORVANE_E2E_UPDATER_DIR}/generated")
target_link_libraries(quorvane_update_e2e PRIVATE quorvane_program)
# It finds the engine module in the build's library folder, as the program does.
if(TARGET quorvane_engine_gtk)
  add_dependencies(quorvane_update_e2e quorvane_engine_gtk)
endif()
set_target_properties(quorvane_update_e2e PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY "${QUORVANE_E2E_UPDATER_DIR}")
if(COMMAND quorvane_finish_executable)
  quorvane_finish_executable(quorvane_update_e2e)
endif()

foreach(update_test IN ITEMS e2e.test_updater e2e.test_update_faults)
  if(TEST ${update_test})
    set_property(TEST ${update_test} APPEND PROPERTY ENVIRONMENT
      "QUORVANE_UPDATE_E2E_BIN=$<TARGET_FILE:quorvane_update_e2e>"
      "QUORVANE_UPDATE_E2E_DIR=${QUORVANE_E2E_UPDATER_DIR}"
      "QUORVANE_TEST_CA_DIR=${CMAKE_BINARY_DIR}/test-ca")
  endif()
endforeach()
