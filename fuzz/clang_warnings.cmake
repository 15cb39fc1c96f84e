# The test `fuzz.clang_warnings`: compiles, with clang (CLANG) and the fuzz build's warning flags as
# errors, syntax only, the test build's unity batches (UNITY_DIR) that hold the backup transports'
# sources, or each of those sources where the build makes no batches. INCLUDES is the backup
# module's include path, its entries joined by "|".
file(GLOB batches "${UNITY_DIR}/unity_*.cxx")
set(units)
foreach(batch IN LISTS batches)
  file(READ "${batch}" text)
  if(text MATCHES "/src/backup/transport/")
    list(APPEND units "${batch}")
  endif()
endforeach()
if(NOT units)
  file(GLOB units "${SOURCE_DIR}/src/backup/transport/*.cpp")
endif()

# As fuzz/CMakeLists.txt builds with clang 16: libstdc++'s <expected> needs the concepts macro.
set(flags -std=c++2b -fsyntax-only -Wall -Wextra -Werror -Wno-builtin-macro-redefined -U__cpp_concepts
    -D__cpp_concepts=202002L)
string(REPLACE "|" ";" includes "${INCLUDES}")
list(REMOVE_DUPLICATES includes)
foreach(dir IN LISTS includes)
  # Outside headers come in as system headers, as in the build; the compiler's own stay its own.
  if(dir MATCHES "^/usr/include(/x86_64-linux-gnu)?$")
    continue()
  elseif(dir MATCHES "^${SOURCE_DIR}/")
    list(APPEND flags "-I${dir}")
  else()
    list(APPEND flags -isystem "${dir}")
  endif()
endforeach()

set(failed "")
foreach(unit IN LISTS units)
  execute_process(COMMAND "${CLANG}" ${flags} "${unit}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(APPEND failed "${unit}")
  endif()
endforeach()
list(LENGTH units checked)
if(failed)
  message(FATAL_ERROR "clang warns where the fuzz build would stop, in: ${failed}")
endif()
message(STATUS "clang-warnings: ${checked} unit(s) of the backup transports compile with clang's warnings as errors")
