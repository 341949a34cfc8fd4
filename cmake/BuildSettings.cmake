# Build settings of the two channels. The channel comes from the app id: an id ending in ".beta" is the beta build.
# ZANTOC_CONFIGURATION "development" points every origin at loopback (the dev server and the local sign-in
# provider); "release" takes the deployment values and refuses a non-https origin unless its host is loopback.

set(ZANTOC_CONFIGURATION "development" CACHE STRING "development or release")
set_property(CACHE ZANTOC_CONFIGURATION PROPERTY STRINGS development release)
set(ZANTOC_APP_ID "xyz.brismor-qd.zantoc-mac" CACHE STRING "Application id; an id ending in .beta builds the beta channel")

set(ZANTOC_DEV_API_PORT 18080 CACHE STRING "Port of the development API server used by the run command")
set(ZANTOC_DEV_OIDC_PORT 18081 CACHE STRING "Port of the local sign-in provider used by the run command")

# A deployment value is cached only as the builder gave it (-D<name>=<value>). Left empty, a development build takes
# its loopback origin or development client id, worked out at every configure so that a changed port reaches the app,
# and a release build refuses to configure: in a build folder used before as in a new one.
#
# Folders configured by earlier versions kept the development value in the cache as if it had been given: their entries
# still have the bare description, as does a value the builder gave there with -D<name>=<value>. The development value
# those versions stored, worked out from the ports of the folder's last configure (the cache file still holds them
# while this configure runs), is dropped once; any other value is the builder's and is kept.
set(_zantoc_deployment_values)
set(_earlier_api_port "${ZANTOC_DEV_API_PORT}")
set(_earlier_oidc_port "${ZANTOC_DEV_OIDC_PORT}")
if(EXISTS "${CMAKE_CACHEFILE_DIR}/CMakeCache.txt")
    file(STRINGS "${CMAKE_CACHEFILE_DIR}/CMakeCache.txt" _lines REGEX "^ZANTOC_DEV_(API|OIDC)_PORT:")
    foreach(_line IN LISTS _lines)
        if(_line MATCHES "^ZANTOC_DEV_API_PORT:[A-Z]*=(.*)$")
            set(_earlier_api_port "${CMAKE_MATCH_1}")
        elseif(_line MATCHES "^ZANTOC_DEV_OIDC_PORT:[A-Z]*=(.*)$")
            set(_earlier_oidc_port "${CMAKE_MATCH_1}")
        endif()
    endforeach()
endif()
macro(_zantoc_deployment_value name description development earlier)
    get_property(_help CACHE ${name} PROPERTY HELPSTRING)
    if(_help STREQUAL "${description}" AND "$CACHE{${name}}" STREQUAL "${earlier}")
        set_property(CACHE ${name} PROPERTY VALUE "")
    endif()
    set(${name} "" CACHE STRING "")
    set_property(CACHE ${name} PROPERTY HELPSTRING "${description} (empty: loopback in a development build)")
    if("$CACHE{${name}}" STREQUAL "" AND ZANTOC_CONFIGURATION STREQUAL "development")
        set(${name} "${development}")
    endif()
    list(APPEND _zantoc_deployment_values ${name})
endmacro()
set(_api "http://127.0.0.1:${ZANTOC_DEV_API_PORT}")
set(_earlier_api "http://127.0.0.1:${_earlier_api_port}")
_zantoc_deployment_value(ZANTOC_API_ORIGIN_PRODUCTION "API server origin, production channel" "${_api}"
                         "${_earlier_api}")
_zantoc_deployment_value(ZANTOC_API_ORIGIN_BETA "API server origin, beta channel" "${_api}" "${_earlier_api}")
_zantoc_deployment_value(ZANTOC_IDENTITY_ORIGIN "Identity service tenant origin (both channels)"
                         "http://127.0.0.1:${ZANTOC_DEV_OIDC_PORT}" "http://127.0.0.1:${_earlier_oidc_port}")
_zantoc_deployment_value(ZANTOC_SIGNIN_CLIENT_ID_PRODUCTION "Sign-in client id, production channel"
                         "zantocdevclient000001" "zantocdevclient000001")
_zantoc_deployment_value(ZANTOC_SIGNIN_CLIENT_ID_BETA "Sign-in client id, beta channel" "zantocdevclientbeta01"
                         "zantocdevclientbeta01")
_zantoc_deployment_value(ZANTOC_WEBSITE_ORIGIN "The maker's web site, serving /terms and /privacy" "${_api}"
                         "${_earlier_api}")

set(ZANTOC_ANALYTICS_PROJECT_KEY "" CACHE STRING "Analytics project key (empty: nothing is sent)")
set(ZANTOC_ANALYTICS_HOST "" CACHE STRING "Analytics ingestion host (empty: nothing is sent)")
set(ZANTOC_UPDATE_FEED_URL "" CACHE STRING "Update feed (JSON with \"version\"); empty: updates come from the package manager")

function(_zantoc_check_origin name value)
    if(NOT value MATCHES "^(https?)://([^/:]+|\\[[^]]+\\])(:[0-9]+)?$")
        message(FATAL_ERROR " ${name} must be scheme://host[:port] without a path: '${value}'")
    endif()
    set(_scheme "${CMAKE_MATCH_1}")
    set(_host "${CMAKE_MATCH_2}")
    if(ZANTOC_CONFIGURATION STREQUAL "release" AND _scheme STREQUAL "http"
       AND NOT _host MATCHES "^(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])$")
        message(FATAL_ERROR " ${name}: a release build needs an https origin unless the host is loopback: '${value}'")
    endif()
endfunction()

# A build is refused while any deployment value is missing, all of them named in one line (a release without a client
# id would sign in with an empty client_id; one without the web site could not open Terms and Privacy). The analytics
# values and the update feed may stay empty: they switch their feature off. The messages start with a space, which
# keeps CMake from wrapping them.
set(_missing)
foreach(_name IN LISTS _zantoc_deployment_values)
    if("${${_name}}" STREQUAL "")
        list(APPEND _missing ${_name})
    endif()
endforeach()
if(_missing)
    list(JOIN _missing ", " _missing)
    message(FATAL_ERROR " A ${ZANTOC_CONFIGURATION} build needs every deployment value; missing: ${_missing}"
                        " (set each with -D<name>=<value>)")
endif()

_zantoc_check_origin(ZANTOC_API_ORIGIN_PRODUCTION "${ZANTOC_API_ORIGIN_PRODUCTION}")
_zantoc_check_origin(ZANTOC_API_ORIGIN_BETA "${ZANTOC_API_ORIGIN_BETA}")
_zantoc_check_origin(ZANTOC_IDENTITY_ORIGIN "${ZANTOC_IDENTITY_ORIGIN}")
_zantoc_check_origin(ZANTOC_WEBSITE_ORIGIN "${ZANTOC_WEBSITE_ORIGIN}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildConfig.h.in ${CMAKE_BINARY_DIR}/generated/BuildConfig.h @ONLY)
