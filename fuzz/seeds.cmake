# The fuzz targets as tests: a test build builds every target with clang 16 in a build folder of
# its own (fuzz-build/, configured with QS_FUZZ and the sanitizers, sharing the compiler launcher)
# and runs each over its seed corpus, so a target that no longer builds, or a seed that now
# crashes, fails the tests. Each run takes a second or two; fuzzing itself is left to a person.
find_program(QS_FUZZ_CC clang-16)
find_program(QS_FUZZ_CXX clang++-16)
find_file(QS_FUZZ_RUNTIME libclang_rt.fuzzer-x86_64.a PATHS /usr/lib/llvm-16/lib/clang/16/lib/linux NO_DEFAULT_PATH)
if(NOT QS_FUZZ_CC OR NOT QS_FUZZ_CXX OR NOT QS_FUZZ_RUNTIME)
  message(WARNING "clang-16 with libFuzzer was not found: the fuzz targets are not built or run (run scripts/install-deps)")
  return()
endif()

include(ExternalProject)
set(fuzz_build ${PROJECT_BINARY_DIR}/fuzz-build)
set(fuzz_args -DCMAKE_C_COMPILER=${QS_FUZZ_CC} -DCMAKE_CXX_COMPILER=${QS_FUZZ_CXX} -DQS_FUZZ=ON -DQS_SANITIZE=ON
    -DBUILD_TESTING=OFF)
foreach(launcher CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER)
  if(${launcher})
    list(APPEND fuzz_args -D${launcher}=${${launcher}})
  endif()
endforeach()
file(GLOB fuzzers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
set(fuzz_programs)
foreach(src IN LISTS fuzzers)
  get_filename_component(name ${src} NAME_WE)
  list(APPEND fuzz_programs ${fuzz_build}/fuzz/${name})
endforeach()
ExternalProject_Add(qs_fuzz_build
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${fuzz_build}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS ${fuzz_args}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${fuzz_build} --target qs_fuzzers
  BUILD_BYPRODUCTS ${fuzz_programs}
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

foreach(src IN LISTS fuzzers)
  get_filename_component(name ${src} NAME_WE)
  file(GLOB seeds CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}/*)
  if(NOT seeds)
    message(FATAL_ERROR "fuzz/corpus/${name}/ holds no seed")
  endif()
  # Files, not the folder: libFuzzer runs each file once and never writes into the corpus.
  add_test(NAME fuzz.${name} COMMAND ${fuzz_build}/fuzz/${name} ${seeds})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
endforeach()
