# Project-wide build helpers: warnings, sanitizers and the test registration used by every
# library, so each CMakeLists.txt stays a short list of sources.

if(OSTREL_SANITIZE)
  set(_ostrel_san "-fsanitize=${OSTREL_SANITIZE}" -fno-omit-frame-pointer)
  if(OSTREL_SANITIZE MATCHES "undefined")
    list(APPEND _ostrel_san -fno-sanitize-recover=all)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # Workaround: clang 14's -fsanitize=function cannot emit its prologue data for split
      # coroutine functions ("Cannot represent a difference across sections"). The other
      # UBSan checks stay on. Can go with a newer clang.
      list(APPEND _ostrel_san -fno-sanitize=function)
    endif()
  endif()
  if(OSTREL_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ warns that ThreadSanitizer does not model std::atomic_thread_fence, which Asio's
    # handler invocation uses; Asio's queues are guarded by mutexes, which it does model.
    list(APPEND _ostrel_san -Wno-tsan)
  endif()
  add_compile_options(${_ostrel_san})
  add_link_options(${_ostrel_san})
  # Valgrind-based checks cannot run under a sanitizer runtime.
  set(OSTREL_WITH_VALGRIND_CHECKS OFF)
else()
  set(OSTREL_WITH_VALGRIND_CHECKS ON)
endif()

# Warnings on our own code only. They are errors in the project's own builds (the Makefile
# and CI turn OSTREL_WERROR on); a plain configure leaves them warnings, so a newer
# compiler's new warning never stops somebody else's build.
option(OSTREL_WERROR "Treat compiler warnings in the project's own code as errors" OFF)
function(ostrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(OSTREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Repeated builds (several build folders, several checkouts) reuse compiled objects when
# ccache is on the machine; nothing depends on it.
find_program(OSTREL_CCACHE ccache)
if(OSTREL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${OSTREL_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${OSTREL_CCACHE})
endif()

# ostrel_library(NAME ostrel_x SOURCES ... DEPS ...): a static library with its public
# include/ folder.
function(ostrel_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  set_target_properties(${A_NAME} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  ostrel_warnings(${A_NAME})
endfunction()

# ostrel_test(NAME x_test SOURCES ... DEPS ... [LABELS ...]): a GoogleTest program whose
# cases CTest lists one by one. OSTREL_TESTDATA_DIR reaches the tests as a compile definition.
function(ostrel_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_definitions(${A_NAME} PRIVATE
    OSTREL_TESTDATA_DIR="${OSTREL_TESTDATA_DIR}")
  ostrel_warnings(${A_NAME})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  gtest_discover_tests(${A_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
endfunction()

# The CTest labels of a test program by its name. Tests of installing updates (named
# *apply*) download through libsoup: they carry glib-network, which the thread-sanitized run
# leaves out (see the Makefile).
function(ostrel_test_labels name out)
  if(name MATCHES "apply")
    set(${out} glib-network PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Workaround: Asio 1.28 enables co_await under clang only when <experimental/coroutine>
# exists, which libstdc++ does not ship; clang 14 supports the standard <coroutine> that
# libstdc++ has. Can go once Asio detects that combination itself.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_definitions(ASIO_HAS_CO_AWAIT=1)
endif()

# Asio picks aligned_alloc or malloc for its recycled memory (coroutine frames among it) by a
# libstdc++ macro that only exists once a standard header was included; a file that includes
# Asio first would otherwise allocate one way and free the other way. Deciding it for every
# file makes the include order irrelevant. (glibc has aligned_alloc.)
add_compile_definitions(ASIO_HAS_STD_ALIGNED_ALLOC=1)

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # valgrind 3.19 cannot read clang 14's default DWARF 5, and the constant-time checks run
  # under valgrind.
  add_compile_options(-gdwarf-4)
endif()

# Fuzzing builds instrument every library for coverage, not only the harnesses.
if(OSTREL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
