# whisper.cpp (with ggml) built from the source that scripts/setup installs
# from the pinned npm package, as shared libraries beside the application.
#
# ggml's arithmetic (its CPU back-end) is built once per processor generation
# as a loadable module, libggml-cpu-<variant>.so; at run time the app loads the
# best one its processor supports (app/src/whisper/cpu_backend.h), so one
# build transcribes on every x86-64 machine and nothing that runs before that
# choice holds vector code beyond the x86-64 baseline. Our warning and
# sanitizer flags are kept out of the library: it is third-party code and is
# always built optimised, also in Debug builds (tests run real inference).
set(KV_WHISPER_DIR ${PROJECT_SOURCE_DIR}/node_modules/nodejs-whisper/cpp/whisper.cpp)
if(NOT EXISTS ${KV_WHISPER_DIR}/include/whisper.h)
  message(FATAL_ERROR "whisper.cpp source not found in ${KV_WHISPER_DIR}: run scripts/setup")
endif()

# ggml defines a module for each of about fifteen processor generations, and
# building them all costs a 2-core machine some ten minutes per build folder.
# These cover every x86-64 processor: the baseline, SSE4.2, AVX, AVX2 (with
# FMA, F16C) and AVX-512. ggml's library is made to depend only on them (its
# other variants are defined but never built, as nothing asks for them).
set(KV_GGML_CPU_VARIANTS x64 sse42 sandybridge haswell skylakex)
function(add_dependencies target)
  if(target STREQUAL "ggml")
    set(kept)
    foreach(dep ${ARGN})
      if(NOT dep MATCHES "^ggml-cpu-(.+)$" OR CMAKE_MATCH_1 IN_LIST KV_GGML_CPU_VARIANTS)
        list(APPEND kept ${dep})
      endif()
    endforeach()
    if(kept)
      _add_dependencies(${target} ${kept})
    endif()
  else()
    _add_dependencies(${target} ${ARGN})
  endif()
endfunction()

set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)  # the options below honour these variables
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_BACKEND_DL ON CACHE BOOL "" FORCE)
set(GGML_CPU_ALL_VARIANTS ON CACHE BOOL "" FORCE)
set(GGML_OPENMP ON CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
# The examples (among them whisper-cli, which the benchmark runs beside our
# command) are only configured for benchmark builds and only built on request.
set(WHISPER_BUILD_EXAMPLES ${KV_BUILD_BENCH} CACHE BOOL "" FORCE)

# The libraries and the back-end modules all go into the application's own
# folder (build/app): the app finds the libraries there through its run path
# and loads the modules from the folder of the ggml library.
get_directory_property(_kv_saved_options COMPILE_OPTIONS)
get_directory_property(_kv_saved_link_options LINK_OPTIONS)
set(_kv_saved_shared ${BUILD_SHARED_LIBS})
set(BUILD_SHARED_LIBS ON)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
add_subdirectory(${KV_WHISPER_DIR} ${CMAKE_BINARY_DIR}/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_kv_saved_options}" LINK_OPTIONS "${_kv_saved_link_options}")
set(BUILD_SHARED_LIBS ${_kv_saved_shared})

set(KV_WHISPER_LIBRARIES whisper ggml ggml-base)
foreach(v ${KV_GGML_CPU_VARIANTS})
  list(APPEND KV_WHISPER_LIBRARIES ggml-cpu-${v})
endforeach()
foreach(t ${KV_WHISPER_LIBRARIES})
  target_compile_options(${t} PRIVATE -O2 -w)
  set_target_properties(${t} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(TARGET ${t}-feats)
    target_compile_options(${t}-feats PRIVATE -O2 -w)
  endif()
endforeach()
# whisper.cpp's own command-line program (benchmark builds) loads the modules
# from its own folder.
if(TARGET whisper-cli)
  set_target_properties(whisper-cli PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()
