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

# The same sources give the same program from any folder, as Debian's
# reproducible builds expect. -ffile-prefix-map (which implies
# -fmacro-prefix-map and -fdebug-prefix-map) writes the source and the build
# folder as "." in __FILE__ (OpenSSL's allocation calls, Q_ASSERT) and in the
# debug information; the build folder comes last, so that one inside the
# sources is mapped as a whole.
target_compile_options(zaravu_options INTERFACE
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
# The time written into what the build makes (each file's time in Qt's
# resources, the files of CPack's package): the caller's SOURCE_DATE_EPOCH,
# as Debian's tools set it; else the last commit's time in a checkout of
# these sources; else a fixed one. It is taken when CMake runs, so a later
# commit counts from the next configure.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(zaravu_source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE zaravu_git_top
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # Only these sources' own history: not that of a folder they were unpacked in.
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" zaravu_source_real)
    if(zaravu_git_top AND zaravu_git_top STREQUAL zaravu_source_real)
      execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE zaravu_source_date_epoch
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
endif()
if(NOT zaravu_source_date_epoch MATCHES "^[0-9]+$")
  set(zaravu_source_date_epoch 1767225600)  # 1 January 2026, 00:00 UTC
endif()
# rcc reads it from its environment when it runs; every custom command of the
# build (rcc among them) is started through `cmake -E env`.
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM
  "\"${CMAKE_COMMAND}\" -E env SOURCE_DATE_EPOCH=${zaravu_source_date_epoch}")
