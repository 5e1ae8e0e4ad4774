# SPDX-License-Identifier: MIT
# Every target of ours links kelvora_warnings; third-party code keeps its own flags.
add_library(kelvora_warnings INTERFACE)
target_compile_options(kelvora_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wcast-align -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough
  # Every narrowing or sign change is spelt out with a named cast where it is meant.
  -Wconversion -Wsign-conversion)
if(KELVORA_WARNINGS_AS_ERRORS)
  target_compile_options(kelvora_warnings INTERFACE -Werror)
endif()
