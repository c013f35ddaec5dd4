# The build's constants, baked into ${CMAKE_BINARY_DIR}/generated/build_settings.h. Nothing reads
# them at run time: a different value means a different build.
#
#   -DQUORVANE_FLAVOUR=release      the shipped program (https site, release update key)
#   -DQUORVANE_FLAVOUR=development  the local dev site on http://127.0.0.1:3000/ (the default)
#
# Every value below can also be given on its own with -D (tests build variants that way).

set(QUORVANE_FLAVOUR "development" CACHE STRING "Build flavour: development or release")
set_property(CACHE QUORVANE_FLAVOUR PROPERTY STRINGS development release)

if(QUORVANE_FLAVOUR STREQUAL "release")
  set(_site "https://app.quorvane.co/")
  set(_payment "checkout.pay.quorvane.co;billing.pay.quorvane.co")
  set(_endpoint "https://app.quorvane.co/desktop/latest.json")
  # Placeholder release key: the Base64 text of a Minisign public-key file (152 characters) whose
  # secret half was thrown away. Whoever signs the releases sets the real one with
  # -DQUORVANE_UPDATE_PUBKEY=... at configure time.
  set(_pubkey "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODAyMzRBMTUxQUE4QTA4QgpSV1NMb0tnYUZVb2pnS3FRMHRwUVN3cDc4S0JUOXdDQm11RUllbXdmWVFvSURyZFljT1Ard2diZQo=")
elseif(QUORVANE_FLAVOUR STREQUAL "development")
  set(_site "http://127.0.0.1:3000/")
  # Loopback addresses the local https stand-ins for the payment provider listen on.
  set(_payment "127.0.0.2;127.0.0.3")
  set(_endpoint "http://127.0.0.1:3000/desktop/latest.json")
  # Blank: no update service in a development build unless a test key is given.
  set(_pubkey "")
else()
  message(FATAL_ERROR "QUORVANE_FLAVOUR must be 'development' or 'release', not '${QUORVANE_FLAVOUR}'")
endif()

# Cache variables keep a -D override; when the flavour changes, values that still hold the old
# flavour's default follow the new one.
function(quorvane_setting name default doc)
  if(DEFINED CACHE{${name}} AND (NOT DEFINED CACHE{${name}_FLAVOUR_DEFAULT}
     OR NOT "$CACHE{${name}}" STREQUAL "$CACHE{${name}_FLAVOUR_DEFAULT}"))
    # Given with -D: keep it.
  else()
    set(${name} "${default}" CACHE STRING "${doc}" FORCE)
  endif()
  set(${name}_FLAVOUR_DEFAULT "${default}" CACHE INTERNAL "")
endfunction()

quorvane_setting(QUORVANE_SITE_URL "${_site}" "The site URL: origin plus path /")
quorvane_setting(QUORVANE_PAYMENT_HOSTS "${_payment}" "Payment provider hosts kept in the window (;-separated)")
quorvane_setting(QUORVANE_UPDATE_ENDPOINT "${_endpoint}" "The update manifest URL")
quorvane_setting(QUORVANE_UPDATE_PUBKEY "${_pubkey}" "Minisign public key (Base64, 152 characters); blank disables updates")

# The product's identity, the same in every flavour: the program, its installers, its package and
# the tests read these and type them nowhere else. Stored files, registry keys and the link scheme
# hang on them, so a changed value is another product to the user's machine.
set(QUORVANE_PRODUCT_NAME "Quorvane" CACHE STRING "The product's name: window title, program file, installers")
set(QUORVANE_IDENTIFIER "co.quorvane.desktop" CACHE STRING "Reverse-domain identifier: data folders, registry key, desktop entry")
set(QUORVANE_DEEP_LINK_SCHEME "quorvane-desktop" CACHE STRING "The URL scheme whose links open in the program")
# Derived names: the Windows program file and the class of its main window (the installers find a
# running program by it).
set(QUORVANE_EXE_NAME "${QUORVANE_PRODUCT_NAME}.exe")
set(QUORVANE_WINDOW_CLASS "${QUORVANE_PRODUCT_NAME}.Window")
foreach(_name IN ITEMS QUORVANE_IDENTIFIER QUORVANE_DEEP_LINK_SCHEME)
  if(NOT "${${_name}}" MATCHES "^[a-z][a-z0-9.+-]*$")
    message(FATAL_ERROR "${_name} must be lower-case letters, digits, '.', '+' or '-', not '${${_name}}'")
  endif()
endforeach()

# The program's version: what it reports, compares updates against and writes into its version
# resource. A release sets it with -DQUORVANE_VERSION=...; it must be a semantic version.
set(QUORVANE_VERSION "${PROJECT_VERSION}" CACHE STRING "The program's version (semantic version)")
# quorvane_parse_version(PREFIX TEXT): sets PREFIX_MAJOR, _MINOR, _PATCH, _PRE_RELEASE, _BUILD.
function(quorvane_parse_version prefix text)
  set(id "[0-9A-Za-z-]+")
  if(NOT text MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-(${id}(\\.${id})*))?(\\+(${id}(\\.${id})*))?$")
    message(FATAL_ERROR "QUORVANE_VERSION must be a semantic version such as 1.2.3, not '${text}'")
  endif()
  set(${prefix}_MAJOR "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(${prefix}_MINOR "${CMAKE_MATCH_2}" PARENT_SCOPE)
  set(${prefix}_PATCH "${CMAKE_MATCH_3}" PARENT_SCOPE)
  set(${prefix}_PRE_RELEASE "${CMAKE_MATCH_5}" PARENT_SCOPE)
  set(${prefix}_BUILD "${CMAKE_MATCH_8}" PARENT_SCOPE)
endfunction()
quorvane_parse_version(QUORVANE_VERSION "${QUORVANE_VERSION}")

# C++ string literals: escape backslashes and quotes.
function(quorvane_cxx_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

quorvane_cxx_literal(QUORVANE_PRODUCT_NAME_LITERAL "${QUORVANE_PRODUCT_NAME}")
quorvane_cxx_literal(QUORVANE_IDENTIFIER_LITERAL "${QUORVANE_IDENTIFIER}")
quorvane_cxx_literal(QUORVANE_DEEP_LINK_SCHEME_LITERAL "${QUORVANE_DEEP_LINK_SCHEME}")
quorvane_cxx_literal(QUORVANE_WINDOW_CLASS_LITERAL "${QUORVANE_WINDOW_CLASS}")
quorvane_cxx_literal(QUORVANE_EXE_NAME_LITERAL "${QUORVANE_EXE_NAME}")
quorvane_cxx_literal(QUORVANE_SITE_URL_LITERAL "${QUORVANE_SITE_URL}")
quorvane_cxx_literal(QUORVANE_UPDATE_ENDPOINT_LITERAL "${QUORVANE_UPDATE_ENDPOINT}")
quorvane_cxx_literal(QUORVANE_UPDATE_PUBKEY_LITERAL "${QUORVANE_UPDATE_PUBKEY}")
set(QUORVANE_PAYMENT_HOSTS_LITERALS "")
set(QUORVANE_PAYMENT_HOSTS_COUNT 0)
foreach(host IN LISTS QUORVANE_PAYMENT_HOSTS)
  string(TOLOWER "${host}" host)
  quorvane_cxx_literal(lit "${host}")
  string(APPEND QUORVANE_PAYMENT_HOSTS_LITERALS "    ${lit},\n")
  math(EXPR QUORVANE_PAYMENT_HOSTS_COUNT "${QUORVANE_PAYMENT_HOSTS_COUNT} + 1")
endforeach()

configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in"
               "${CMAKE_BINARY_DIR}/generated/build_settings.h" @ONLY)
# The same values for the tests and tools that are not C++ (Python, shell): one JSON object.
set(QUORVANE_BUILD_SETTINGS_JSON "{}")
foreach(_pair IN ITEMS "product_name;QUORVANE_PRODUCT_NAME" "identifier;QUORVANE_IDENTIFIER"
                       "deep_link_scheme;QUORVANE_DEEP_LINK_SCHEME" "exe_name;QUORVANE_EXE_NAME"
                       "window_class;QUORVANE_WINDOW_CLASS" "version;QUORVANE_VERSION"
                       "flavour;QUORVANE_FLAVOUR" "site_url;QUORVANE_SITE_URL")
  list(GET _pair 0 _key)
  list(GET _pair 1 _var)
  string(REPLACE "\\" "\\\\" _value "${${_var}}")
  string(REPLACE "\"" "\\\"" _value "${_value}")
  string(JSON QUORVANE_BUILD_SETTINGS_JSON SET "${QUORVANE_BUILD_SETTINGS_JSON}" ${_key}
         "\"${_value}\"")
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.json.in"
               "${CMAKE_BINARY_DIR}/generated/build_settings.json" @ONLY)

# The build's identity: the settings above, the test trust and a random id drawn once per build
# folder. The program's modules carry it (module_identity.h) and the program opens only modules
# that carry its own, so a module of another build of the same version (a test build's, with its
# test trust) is never loaded into this one. Kept out of build_settings.h: only the module code
# includes it.
if(NOT DEFINED CACHE{QUORVANE_BUILD_ID})
  string(RANDOM LENGTH 32 ALPHABET "0123456789abcdef" _build_id)
  set(QUORVANE_BUILD_ID "${_build_id}" CACHE INTERNAL "Drawn once when the build folder is configured")
endif()
string(JOIN "\n" _identity_input "${QUORVANE_VERSION}" "${QUORVANE_FLAVOUR}" "${QUORVANE_IDENTIFIER}"
       "${QUORVANE_SITE_URL}"
       "${QUORVANE_PAYMENT_HOSTS}" "${QUORVANE_UPDATE_ENDPOINT}" "${QUORVANE_UPDATE_PUBKEY}"
       "test-trust=${QUORVANE_TEST_TRUST}" "${QUORVANE_BUILD_ID}")
string(SHA256 QUORVANE_BUILD_IDENTITY "${_identity_input}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_identity.h.in"
               "${CMAKE_BINARY_DIR}/generated/build_identity.h" @ONLY)
