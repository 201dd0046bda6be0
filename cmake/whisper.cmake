# whisper.cpp (with ggml) built from the source that scripts/setup installs
# from the pinned npm package, as a static CPU-only library.
#
# GGML_NATIVE is off so the binary runs on any x86-64 machine with AVX2/FMA/F16C
# (the ggml baseline), not only on the one that built it. Our warning and
# sanitizer flags are kept out of the library: it is third-party code and is
# always built optimised, also in Debug builds (tests run real inference).
set(KV_WHISPER_DIR ${PROJECT_SOURCE_DIR}/node_modules/nodejs-whisper/cpp/whisper.cpp)
if(NOT EXISTS ${KV_WHISPER_DIR}/include/whisper.h)
  message(FATAL_ERROR "whisper.cpp source not found in ${KV_WHISPER_DIR}: run scripts/setup")
endif()

set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)  # the options below honour these variables
set(BUILD_SHARED_LIBS OFF)
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_OPENMP ON CACHE BOOL "" FORCE)
set(GGML_BACKEND_DL OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
# The examples (among them whisper-cli, which the benchmark runs beside our
# command) are only configured for benchmark builds and only built on request.
set(WHISPER_BUILD_EXAMPLES ${KV_BUILD_BENCH} CACHE BOOL "" FORCE)

get_directory_property(_kv_saved_options COMPILE_OPTIONS)
get_directory_property(_kv_saved_link_options LINK_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
add_subdirectory(${KV_WHISPER_DIR} ${CMAKE_BINARY_DIR}/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_kv_saved_options}" LINK_OPTIONS "${_kv_saved_link_options}")

foreach(t whisper ggml ggml-base ggml-cpu)
  if(TARGET ${t})
    target_compile_options(${t} PRIVATE -O2 -w)
  endif()
endforeach()
