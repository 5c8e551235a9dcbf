# One interface target carries the standard, the warnings and Qt's strictness
# macros, so every library, program and test is built the same way.
add_library(zaravu_options INTERFACE)
target_compile_features(zaravu_options INTERFACE cxx_std_20)
target_compile_options(zaravu_options INTERFACE -Wall -Wextra -Wpedantic)
if(ZARAVU_WERROR)
  target_compile_options(zaravu_options INTERFACE -Werror)
endif()
target_compile_definitions(zaravu_options INTERFACE
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_FOREACH)
