# cmake -P cmake/base_url_test.cmake: checks the base URL rule against a table of values.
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
if(wrong)
  message(FATAL_ERROR "${wrong}")
endif()
