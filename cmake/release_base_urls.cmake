# cmake -DDEDARU_US_BASE_URL=<url> -DDEDARU_EU_BASE_URL=<url> -P cmake/release_base_urls.cmake
# Fails, naming the setting, unless both are base URLs a release may ship: the rules a release
# build configures with, checked before anything is built.
include(${CMAKE_CURRENT_LIST_DIR}/base_url.cmake)
set(DEDARU_RELEASE ON)
foreach(setting DEDARU_US_BASE_URL DEDARU_EU_BASE_URL)
  dedaru_check_base_url(${setting})
  dedaru_check_release_base_url(${setting})
endforeach()
