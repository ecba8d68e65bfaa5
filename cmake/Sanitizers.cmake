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
