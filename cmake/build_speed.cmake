# Ways to compile the same code in less time. Every one of them leaves the code that runs as it is.

# Precompiled headers: most of a unit's parse is the standard library, fmt, GoogleTest and Dear ImGui,
# the same in every unit. GCC only: clang's need flags of their own to be cached, and the clang
# (fuzz) build is not part of a test run.
# The sanitized test tree's by default: in an optimised build GCC 12 gives false string-overflow
# warnings on units built on the precompiled header, and those builds are not the test run's.
if(LUMORANT_SANITIZE)
  set(LUMORANT_PCH_DEFAULT ON)
else()
  set(LUMORANT_PCH_DEFAULT OFF)
endif()
option(LUMORANT_PCH "Precompile the heavy headers the units share (GCC)" ${LUMORANT_PCH_DEFAULT})
if(LUMORANT_PCH AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(LUMORANT_PCH OFF)
endif()
# Test programs compiled several files to a unit: their files are small, and each one parses and
# instantiates the same GoogleTest, fmt and library templates again (six files to a unit take half
# the time of the six alone). A file's unit follows from its path alone, so that a file added
# elsewhere never moves it: helpers in anonymous namespaces need names unique among the test files.
option(LUMORANT_UNITY "Compile the test programs several files to a unit" ON)

set(LUMORANT_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstring> <filesystem>
  <functional> <limits> <map> <memory> <mutex> <optional> <span> <string> <string_view>
  <system_error> <thread> <unordered_map> <utility> <vector> <fmt/format.h>)

# ccache keyed on the preprocessed text needs the header named in it, so that it hashes the .gch.
if(LUMORANT_PCH AND CCACHE_PROGRAM)
  add_compile_options(-fpch-preprocess)
endif()

# lumorant_pch(TARGET [HEADER…]): the shared headers and the given ones, precompiled for TARGET.
function(lumorant_pch target)
  if(LUMORANT_PCH)
    target_precompile_headers(${target} PRIVATE ${LUMORANT_PCH_STD} ${ARGN})
  endif()
endfunction()

# lumorant_unity(TARGET UNITS): TARGET's files compiled in UNITS units, a file's unit chosen by the
# hash of its path.
function(lumorant_unity target units)
  if(NOT LUMORANT_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(f IN LISTS sources)
    if(NOT f MATCHES "\\.cpp$")
      continue()
    endif()
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${f}")
    string(MD5 h "${rel}")
    string(SUBSTRING "${h}" 0 6 h)
    math(EXPR unit "0x${h} % ${units}")
    set_source_files_properties("${f}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${target}_${unit}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
