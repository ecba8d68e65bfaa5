# Applies the sanitizer chosen by VP_SANITIZE to every target of the tree.
if(VP_SANITIZE STREQUAL "address")
  set(VP_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                         -fno-omit-frame-pointer)
  set(VP_SANITIZER_RUNTIME libasan.so)
elseif(VP_SANITIZE STREQUAL "thread")
  set(VP_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  set(VP_SANITIZER_RUNTIME libtsan.so)
elseif(NOT VP_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VP_SANITIZE must be empty, address or thread, not '${VP_SANITIZE}'")
endif()

if(VP_SANITIZER_FLAGS)
  add_compile_options(${VP_SANITIZER_FLAGS})
  add_link_options(${VP_SANITIZER_FLAGS})
  # An interpreter that is not instrumented loads the instrumented extension
  # modules only with the sanitizer runtime preloaded.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${VP_SANITIZER_RUNTIME}
                  OUTPUT_VARIABLE VP_SANITIZER_PRELOAD OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# The environment of the script suites (tests/script, tests/player) in a
# sanitizer build: the interpreter is not instrumented, so the sanitizer
# runtime is preloaded, with the C++ runtime so that the sanitizer finds the
# real exception functions it intercepts (the interpreter does not load them).
# Under AddressSanitizer the leak check stays on; the interpreter's own blocks
# are suppressed by tests/lsan_interpreter.supp, which matches a leak only by
# the direct caller of the allocator (two frames are kept per allocation).
set(VP_SCRIPT_SANITIZER_ENVIRONMENT "")
if(VP_SANITIZER_PRELOAD)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so.6
                  OUTPUT_VARIABLE VP_CXX_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND VP_SCRIPT_SANITIZER_ENVIRONMENT "LD_PRELOAD=${VP_SANITIZER_PRELOAD}:${VP_CXX_RUNTIME}")
  if(VP_SANITIZE STREQUAL "address")
    list(APPEND VP_SCRIPT_SANITIZER_ENVIRONMENT
         "ASAN_OPTIONS=detect_leaks=1:malloc_context_size=2"
         "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan_interpreter.supp:print_suppressions=0")
  endif()
endif()
