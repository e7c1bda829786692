# The processing service's and the web site's base addresses are compiled in. The default is the
# local service on loopback, so a default build runs the whole road on one machine.
set(YELT_SERVICE_BASE_URL "http://127.0.0.1:47615/api" CACHE STRING "Base URL of the processing service API (no trailing slash)")
set(YELT_WEBSITE_BASE_URL "http://127.0.0.1:47615" CACHE STRING "Base URL of the web site (no trailing slash)")

# Passwords and tokens travel to these addresses: refuse plain http anywhere but loopback.
function(yelt_check_base_url name url out_is_loopback)
    if(url MATCHES "/$")
        message(FATAL_ERROR "${name} must not end in '/': ${url}")
    endif()
    if(url MATCHES "^https://[^/]+")
        set(${out_is_loopback} FALSE PARENT_SCOPE)
    elseif(url MATCHES "^http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])(:[0-9]+)?(/.*)?$")
        set(${out_is_loopback} TRUE PARENT_SCOPE)
    else()
        message(FATAL_ERROR "${name} must be https:// unless its host is a loopback address: ${url}")
    endif()
endfunction()

# The maker's profile pages, opened in the system's browser from the login form's icons.
set(YELT_MAKER_X_URL "https://x.com/yeltaudio" CACHE STRING "The maker's profile page on X")
set(YELT_MAKER_INSTAGRAM_URL "https://www.instagram.com/yeltaudio/" CACHE STRING "The maker's profile page on Instagram")

foreach(name YELT_MAKER_X_URL YELT_MAKER_INSTAGRAM_URL)
    if(NOT ${name} MATCHES "^https://[^/]+")
        message(FATAL_ERROR "${name} must be an https:// address: ${${name}}")
    endif()
endforeach()

yelt_check_base_url(YELT_SERVICE_BASE_URL "${YELT_SERVICE_BASE_URL}" yelt_service_is_loopback)
yelt_check_base_url(YELT_WEBSITE_BASE_URL "${YELT_WEBSITE_BASE_URL}" yelt_website_is_loopback)

# Whether this build's site is the plain-http local service on loopback.
set(YELT_LOOPBACK_SERVICE ${yelt_website_is_loopback})
