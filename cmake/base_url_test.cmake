# cmake -P cmake/base_url_test.cmake: checks the base URL rule and the release builds' placeholder
# rule against tables of values.
include(${CMAKE_CURRENT_LIST_DIR}/base_url.cmake)

set(accepted
  "https://ra.us.example.invalid/"
  "https://127.0.0.1:8443/"
  "https://relay.example.invalid/remote-assist/v2/")
set(refused
  ""
  "http://ra.us.example.invalid/"
  "https://ra.us.example.invalid"
  "ra.us.example.invalid/"
  "https:///"
  "https:///path/"
  "https://ra.example.invalid/?x=1/"
  "https://ra.example.invalid/#top/"
  "https://ra example.invalid/"
  "HTTPS://ra.us.example.invalid/")

set(wrong "")
foreach(url IN LISTS accepted)
  dedaru_is_base_url("${url}" ok)
  if(NOT ok)
    string(APPEND wrong "refused but valid: \"${url}\"\n")
  endif()
endforeach()
foreach(url IN LISTS refused)
  dedaru_is_base_url("${url}" ok)
  if(ok)
    string(APPEND wrong "accepted but invalid: \"${url}\"\n")
  endif()
endforeach()
# The placeholder rule of release builds.
set(placeholders
  "https://ra.us.example.invalid/"
  "https://RA.EU.EXAMPLE.INVALID/"
  "https://relay.invalid./remote-assist/"
  "https://invalid/")
set(real
  "https://127.0.0.1:8443/"
  "https://ra.us.example.com/"
  "https://invalid.example.com/"
  "https://ra.invalidated.example/")
foreach(url IN LISTS placeholders)
  set(SETTING "${url}")
  dedaru_release_base_url_error(SETTING error)
  if(NOT error MATCHES "^SETTING is the placeholder ")
    string(APPEND wrong "placeholder not refused: \"${url}\"\n")
  endif()
endforeach()
foreach(url IN LISTS real)
  set(SETTING "${url}")
  dedaru_release_base_url_error(SETTING error)
  if(error)
    string(APPEND wrong "refused but not a placeholder: \"${url}\"\n")
  endif()
endforeach()

if(wrong)
  message(FATAL_ERROR "${wrong}")
endif()
