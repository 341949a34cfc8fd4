# AddressSanitizer and UndefinedBehaviorSanitizer for every target of the project (on by default in Debug builds; the
# test command turns it on explicitly). Any report stops the program: undefined behaviour is not recovered from, and
# the tests run with halt_on_error (see tests/CMakeLists.txt and tests/sanitizer-suppressions/).
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(_zantoc_sanitize_default ON)
else()
    set(_zantoc_sanitize_default OFF)
endif()
option(ZANTOC_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" ${_zantoc_sanitize_default})

if(ZANTOC_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    # What every process of a test run (the test, the app and the dev server it starts) reads at start.
    set(ZANTOC_SANITIZER_ENVIRONMENT
        "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1"
        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
        "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizer-suppressions/lsan.supp:print_suppressions=0")
else()
    set(ZANTOC_SANITIZER_ENVIRONMENT)
endif()
