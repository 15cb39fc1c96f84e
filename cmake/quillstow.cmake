# qs_module(<name> [DEPS <targets>...])
#   One static library per folder under src/, named qs_<name>, built from every .cpp in it.
#   Headers are included as "<name>/<file>.hpp".
function(qs_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  # A module whose first sources are still on their way builds as an empty library.
  if(NOT sources)
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/empty_module.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(qs_${name} STATIC ${sources})
  target_include_directories(qs_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  # A module may only name modules added before it: a misspelled or upward `qs_*` name stops the
  # configure rather than leaving the library without the link.
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^qs_" AND NOT TARGET ${dep})
      message(FATAL_ERROR "module ${name} depends on ${dep}, which is no module added before it")
    endif()
    target_link_libraries(qs_${name} PUBLIC ${dep})
  endforeach()
endfunction()

# qs_tests(<module> [DEPS <targets>...] [WRAP <script> <stems>...])
#   One GoogleTest program per module, <module>_tests, built from every *_test.cpp in the folder,
#   and one CTest test per file, <module>.<stem>, that runs the program narrowed to the tests the
#   file declares (see tests/support/main/gtest_main.cpp). The tests carry the module's label and
#   run from the binary folder with QS_SOURCE_DIR pointing at the sources. The files named after
#   WRAP run under <script> (which gets the program and its arguments).
#   Linking one program per module instead of one per file is what keeps the sanitizer build small
#   and quick: every program carries the whole static module stack and the sanitizer runtimes.
function(qs_tests module)
  cmake_parse_arguments(ARG "" "" "DEPS;WRAP" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^qs_" AND NOT TARGET ${dep})
      message(FATAL_ERROR "the tests of ${module} depend on ${dep}, which is no library added before them")
    endif()
  endforeach()
  set(exe ${module}_tests)
  add_executable(${exe} ${tests})
  target_link_libraries(${exe} PRIVATE qs_${module} qs_test_support ${ARG_DEPS} qs_gtest_main)
  set(wrapper "")
  if(ARG_WRAP)
    list(POP_FRONT ARG_WRAP wrapper)
  endif()
  foreach(src IN LISTS tests)
    get_filename_component(stem ${src} NAME_WE)
    set(command $<TARGET_FILE:${exe}> --qs_test_file=${stem}.cpp)
    if(stem IN_LIST ARG_WRAP)
      set(command ${wrapper} ${command})
    endif()
    add_test(NAME ${module}.${stem} COMMAND ${command})
    set_tests_properties(${module}.${stem} PROPERTIES
      LABELS ${module}
      ENVIRONMENT "QS_SOURCE_DIR=${PROJECT_SOURCE_DIR};QS_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endforeach()
endfunction()
