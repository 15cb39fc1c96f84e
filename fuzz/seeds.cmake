# The fuzz targets as tests: the test build compiles every target with the project's own compiler
# and sanitizers into one program, `qs_fuzz_seeds`, each target's entry point renamed after it, and
# runs each target over its seed corpus, so a target that no longer builds, or a seed that now
# crashes, fails the tests (CTest label `fuzz`). The targets link the module libraries the test
# build has already made; only clang's libFuzzer fuzzes (fuzz/CMakeLists.txt), and that is left to a
# person.
file(GLOB fuzzers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
set(fuzz_declarations "")
set(fuzz_rows "")
foreach(src IN LISTS fuzzers)
  get_filename_component(name ${src} NAME_WE)
  set_source_files_properties(${src} PROPERTIES COMPILE_DEFINITIONS LLVMFuzzerTestOneInput=qs_${name}_one_input)
  string(APPEND fuzz_declarations "extern \"C\" int qs_${name}_one_input(const std::uint8_t* data, std::size_t size);\n")
  string(APPEND fuzz_rows "    {\"${name}\", &qs_${name}_one_input},\n")
endforeach()
set(fuzz_table ${PROJECT_BINARY_DIR}/fuzz_seed_targets.cpp)
file(CONFIGURE OUTPUT ${fuzz_table} CONTENT "// Made by fuzz/seeds.cmake: every fuzz target's entry point by its name.
#include <cstddef>
#include <cstdint>

#include \"fuzz_seeds/seed_runner.hpp\"

@fuzz_declarations@
namespace quillstow::test {
const FuzzTarget fuzz_targets[] = {
@fuzz_rows@};
const std::size_t fuzz_target_count = sizeof fuzz_targets / sizeof fuzz_targets[0];
}  // namespace quillstow::test
" @ONLY)
add_executable(qs_fuzz_seeds ${PROJECT_SOURCE_DIR}/tests/support/fuzz_seeds/seed_runner.cpp ${fuzz_table} ${fuzzers})
target_include_directories(qs_fuzz_seeds PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests/support)
foreach(m IN LISTS QS_MODULES)
  if(TARGET qs_${m})
    target_link_libraries(qs_fuzz_seeds PRIVATE qs_${m})
  endif()
endforeach()

foreach(src IN LISTS fuzzers)
  get_filename_component(name ${src} NAME_WE)
  file(GLOB seeds CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}/*)
  if(NOT seeds)
    message(FATAL_ERROR "fuzz/corpus/${name}/ holds no seed")
  endif()
  add_test(NAME fuzz.${name} COMMAND qs_fuzz_seeds ${name} ${seeds})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
endforeach()

# The README's fuzz build compiles with clang 16 and stops on any warning; the test build (GCC)
# does not give clang's own warnings (a record built field by field with a field left out, for
# one). Where clang 16 is installed (scripts/packages/fuzz.list lists it), the backup transports,
# which build the destination's records so, are compiled by it with the fuzz build's warnings as
# errors: syntax only, the test build's own unity batches of them, about ten CPU seconds.
find_program(QS_CLANG16 NAMES clang++-16)
if(QS_CLANG16 AND TARGET qs_backup)
  add_test(NAME fuzz.clang_warnings
           COMMAND ${CMAKE_COMMAND} -DCLANG=${QS_CLANG16} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DUNITY_DIR=$<TARGET_PROPERTY:qs_backup,BINARY_DIR>/CMakeFiles/qs_backup.dir/Unity
                   "-DINCLUDES=$<JOIN:$<TARGET_PROPERTY:qs_backup,INCLUDE_DIRECTORIES>,|>"
                   -P ${PROJECT_SOURCE_DIR}/fuzz/clang_warnings.cmake)
  set_tests_properties(fuzz.clang_warnings PROPERTIES LABELS fuzz)
endif()
