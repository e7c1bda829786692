# Sanitizer builds for the tests: YELT_SANITIZER=address (ASan + UBSan) or thread (TSan).
# Every target that runs code (the library, its consumers, the plug-in wrappers) gets the same
# flags, since mixing instrumented and plain objects hides faults.
if(YELT_SANITIZER STREQUAL "address")
    set(YELT_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(YELT_SANITIZER STREQUAL "thread")
    set(YELT_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT YELT_SANITIZER STREQUAL "")
    message(FATAL_ERROR "YELT_SANITIZER must be empty, 'address' or 'thread', not '${YELT_SANITIZER}'")
endif()

function(yelt_apply_sanitizers target)
    if(YELT_SANITIZER_FLAGS)
        target_compile_options(${target} PRIVATE ${YELT_SANITIZER_FLAGS})
        target_link_options(${target} PRIVATE ${YELT_SANITIZER_FLAGS})
    endif()
endfunction()
