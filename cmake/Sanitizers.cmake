# Sanitizer builds for the tests: YELT_SANITIZER=address (ASan + UBSan) or thread (TSan); fuzzer is
# the fuzzing build of fuzz/.
# Every target that runs code (the library, its consumers, the plug-in wrappers) gets the same
# flags, since mixing instrumented and plain objects hides faults.
if(YELT_SANITIZER STREQUAL "address")
    set(YELT_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(YELT_SANITIZER STREQUAL "fuzzer")
    # The fuzzing build (scripts/fuzz.sh, clang only): coverage for libFuzzer everywhere, ASan and
    # UBSan as in the address build; the fuzz targets add libFuzzer's own main at link time.
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "YELT_SANITIZER=fuzzer needs clang (scripts/fuzz.sh configures it)")
    endif()
    set(YELT_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(YELT_SANITIZER STREQUAL "thread")
    set(YELT_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT YELT_SANITIZER STREQUAL "")
    message(FATAL_ERROR "YELT_SANITIZER must be empty, 'address', 'thread' or 'fuzzer', not '${YELT_SANITIZER}'")
endif()

function(yelt_apply_sanitizers target)
    if(YELT_SANITIZER_FLAGS)
        target_compile_options(${target} PRIVATE ${YELT_SANITIZER_FLAGS})
        target_link_options(${target} PRIVATE ${YELT_SANITIZER_FLAGS})
    endif()
endfunction()
