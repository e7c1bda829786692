# Checks that the build refuses base URLs that would send passwords in clear over a network.
# Run as: cmake -DYELT_SOURCE_DIR=<repo> -P ServiceUrlsCheck.cmake
# Each case configures the URL check alone (cmake -P on cmake/ServiceUrls.cmake), so it costs
# milliseconds, not a build.

if(DEFINED URL_UNDER_TEST)
    # One case: both addresses hold the URL under test (given with -D, as on a configure line).
    include("${YELT_SOURCE_DIR}/cmake/ServiceUrls.cmake")
    message(STATUS "loopback=${YELT_LOOPBACK_SERVICE}")
    return()
endif()

set(accepted
    "http://127.0.0.1:47615/api|TRUE"
    "http://127.0.0.1:47615|TRUE"
    "http://127.5.6.7/api|TRUE"
    "http://localhost:8080/api|TRUE"
    "http://[::1]:9000/api|TRUE"
    "https://service.example.com/api|FALSE"
    "https://service.example.com:8443|FALSE")

set(refused
    "http://service.example.com/api"
    "http://10.0.0.1/api"
    "http://127.0.0.1.example.com/api"
    "http://localhost.example.com/api"
    "http://localhost@example.com/api"
    "http://127.0.0.1:80@example.com/api"
    "ftp://127.0.0.1/api"
    "https://"
    "https://service.example.com/api/"
    "http://127.0.0.1:47615/api/"
    "127.0.0.1:47615/api")

set(failures "")

foreach(entry IN LISTS accepted)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 url)
    list(GET fields 1 loopback)
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DYELT_SOURCE_DIR=${YELT_SOURCE_DIR}" "-DURL_UNDER_TEST=${url}"
                            "-DYELT_SERVICE_BASE_URL=${url}" "-DYELT_WEBSITE_BASE_URL=${url}"
                            -P "${CMAKE_CURRENT_LIST_FILE}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        string(APPEND failures "refused but should be accepted: ${url}\n${output}\n")
    elseif(NOT output MATCHES "loopback=${loopback}")
        string(APPEND failures "accepted ${url} but loopback is not ${loopback}: ${output}\n")
    endif()
endforeach()

foreach(url IN LISTS refused)
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DYELT_SOURCE_DIR=${YELT_SOURCE_DIR}" "-DURL_UNDER_TEST=${url}"
                            "-DYELT_SERVICE_BASE_URL=${url}" "-DYELT_WEBSITE_BASE_URL=${url}"
                            -P "${CMAKE_CURRENT_LIST_FILE}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result EQUAL 0)
        string(APPEND failures "accepted but should be refused: ${url}\n")
    elseif(NOT output MATCHES "YELT_SERVICE_BASE_URL must")
        string(APPEND failures "refused ${url} without saying why: ${output}\n")
    endif()
endforeach()

list(LENGTH accepted numAccepted)
list(LENGTH refused numRefused)
math(EXPR numCases "${numAccepted} + ${numRefused}")

if(failures)
    message(FATAL_ERROR "${failures}")
endif()

message(STATUS "all ${numCases} base URL cases behave")
