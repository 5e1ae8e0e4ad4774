# SPDX-License-Identifier: MIT
# The asan preset: one switch for every target, so the whole process is instrumented alike.
if(KELVORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# The tsan preset: ThreadSanitizer over every target, for the code that runs beside umockdev's
# server thread. Cannot be combined with the asan preset's sanitizers.
if(KELVORA_SANITIZE_THREAD)
  if(KELVORA_SANITIZE)
    message(FATAL_ERROR "KELVORA_SANITIZE_THREAD and KELVORA_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The fuzz preset: coverage for libFuzzer in every target, the fuzzer's own main only in the
# fuzz targets.
if(KELVORA_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang: use the fuzz preset")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
