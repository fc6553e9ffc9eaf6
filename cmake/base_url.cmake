# Build settings that hold a base URL of the remote-assist service.

# dedaru_is_base_url(<url> <result variable>): sets the result to TRUE when <url> is "https://",
# a host, a path ending in "/", with no query, fragment, blank or tab; else to FALSE. The service
# applies the same rule to its run-time override.
function(dedaru_is_base_url url result)
  if("${url}" MATCHES "^https://[^/?# \t][^?# \t]*/$")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# dedaru_check_base_url(<variable>): stops the configuration unless <variable> holds a base URL.
function(dedaru_check_base_url variable)
  dedaru_is_base_url("${${variable}}" ok)
  if(NOT ok)
    message(FATAL_ERROR "${variable} must be an absolute https:// URL ending in \"/\", without "
                        "query or fragment; it is \"${${variable}}\"")
  endif()
endfunction()
