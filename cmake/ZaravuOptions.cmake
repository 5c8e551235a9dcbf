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
# Text crosses between bytes and QString only where it is said how: through
# platform/Win1252 for the system's own texts, QStringLiteral, QLatin1String
# or u""_s for the program's ASCII. Everything is built so: the modules, the
# program, the helper programs, the benchmarks, the fuzz targets and every
# test target (tests/CMakeLists.txt links it into all of them).
add_library(zaravu_strict_text INTERFACE)
target_compile_definitions(zaravu_strict_text INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_FROM_BYTEARRAY)
# The standard library checks its own preconditions (an index past the end,
# front() of an empty container) in the builds made to find faults.
target_compile_definitions(zaravu_options INTERFACE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
# Q_ASSERT states what holds by construction; the sanitizer builds check it.
if(ZARAVU_SANITIZE)
  target_compile_definitions(zaravu_options INTERFACE _GLIBCXX_ASSERTIONS QT_FORCE_ASSERTS)
endif()

# AddressSanitizer and UndefinedBehaviorSanitizer on everything built here,
# libraries, programs and tests alike. Undefined behaviour stops the program,
# so a test that triggers it fails instead of printing a line nobody reads.
if(ZARAVU_SANITIZE)
  set(zaravu_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  target_compile_options(zaravu_options INTERFACE ${zaravu_sanitize_flags})
  target_link_options(zaravu_options INTERFACE -fsanitize=address,undefined)
  # GCC's bounds warnings misfire on the sanitizers' checks (Qt's shared empty
  # array seen through an index the code has checked); the normal and the
  # Clang builds keep them.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(zaravu_options INTERFACE -Wno-array-bounds)
  endif()
endif()

# The fuzz targets need Clang's libFuzzer. Everything is then built with the
# sanitizers above and with the fuzzer's coverage hooks, so the libraries the
# targets link report which of their edges an input reached; the tests of
# the same build run with the hooks idle.
if(ZARAVU_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZARAVU_FUZZ needs Clang (libFuzzer); configure with CXX=clang++")
  endif()
  if(NOT ZARAVU_SANITIZE)
    message(FATAL_ERROR "ZARAVU_FUZZ needs ZARAVU_SANITIZE: the fuzzers run under the sanitizers")
  endif()
  target_compile_options(zaravu_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
