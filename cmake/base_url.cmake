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

# dedaru_release_base_url_error(<variable> <result variable>): sets the result to the error of a
# release build whose <variable> holds a placeholder base URL (its host name ends in ".invalid",
# the name reserved for names that never resolve, as the built-in defaults do); else to "".
function(dedaru_release_base_url_error variable result)
  set(${result} "" PARENT_SCOPE)
  if("${${variable}}" MATCHES "^https://([^/:]*)")
    string(TOLOWER "${CMAKE_MATCH_1}" host)
    if(host MATCHES "(^|\\.)invalid\\.?$")
      string(CONCAT text
             "${variable} is the placeholder \"${${variable}}\": a release cannot ship it. Set it to the "
             "remote-assist service's base URL: -D${variable}=https://<host>/ when configuring, or "
             "${variable}=https://<host>/ in the environment of scripts/package-windows.")
      set(${result} "${text}" PARENT_SCOPE)
    endif()
  endif()
endfunction()

# dedaru_check_release_base_url(<variable>): in a release build (DEDARU_RELEASE), stops the
# configuration when <variable> holds a placeholder base URL.
function(dedaru_check_release_base_url variable)
  if(DEDARU_RELEASE)
    dedaru_release_base_url_error(${variable} error)
    if(error)
      message(FATAL_ERROR "${error}")
    endif()
  endif()
endfunction()
