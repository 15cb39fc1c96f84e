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

# qs_runtime_needs(<target> <file>...)
#   The files (built by other targets: a program, a generated map) are what <target>'s tests read or
#   run. They are made before <target> is linked, not before its sources compile: a dependency on the
#   whole producing target (add_dependencies) would hold every compile of <target> until that
#   target's own link, which in a fresh build waits on most of the module stack.
function(qs_runtime_needs target)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARGN})
endfunction()

# qs_tests(<module> [DEPS <targets>...] [WRAP <script> <stems>...] [SHARDS <stem> <n>...]
#          [COST <stem> <seconds>...] [PROCESSORS <stem> <n>...])
#   One GoogleTest program per module, <module>_tests, built from every *_test.cpp in the folder,
#   and one CTest test per file, <module>.<stem>, that runs the program narrowed to the tests the
#   file declares (see tests/support/main/gtest_main.cpp). The tests carry the module's label and
#   run from the binary folder with QS_SOURCE_DIR pointing at the sources. The files named after
#   WRAP run under <script> (which gets the program and its arguments).
#   A file named after SHARDS runs as <n> tests instead, <module>.<stem>.<i>of<n>, each with every
#   n-th of its tests (--qs_shard), side by side; <module>.<stem>.shards checks, from CTest's own
#   list of what it runs, that together they run each of the file's tests exactly once.
#   COST gives CTest a file's (or each of its shards') running time in seconds where it has none
#   measured yet (a fresh clone), so that the longest start first; PROCESSORS the -j slots it
#   keeps busy.
#   Linking one program per module instead of one per file is what keeps the sanitizer build small
#   and quick: every program carries the whole static module stack and the sanitizer runtimes.
function(qs_tests module)
  cmake_parse_arguments(ARG "" "" "DEPS;WRAP;SHARDS;COST;PROCESSORS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^qs_" AND NOT TARGET ${dep})
      message(FATAL_ERROR "the tests of ${module} depend on ${dep}, which is no library added before them")
    endif()
  endforeach()
  # <stem> <value> pairs, each stem one of the folder's files.
  set(stems "")
  foreach(src IN LISTS tests)
    get_filename_component(stem ${src} NAME_WE)
    list(APPEND stems ${stem})
  endforeach()
  foreach(kind SHARDS COST PROCESSORS)
    list(LENGTH ARG_${kind} n)
    math(EXPR odd "${n} % 2")
    if(odd)
      message(FATAL_ERROR "qs_tests(${module}): ${kind} wants <stem> <number> pairs: ${ARG_${kind}}")
    endif()
    set(i 0)
    while(i LESS n)
      list(GET ARG_${kind} ${i} stem)
      math(EXPR j "${i} + 1")
      list(GET ARG_${kind} ${j} value)
      if(NOT stem IN_LIST stems)
        message(FATAL_ERROR "qs_tests(${module}): ${kind} names ${stem}, which is no test file of the folder")
      endif()
      if(NOT value MATCHES "^[0-9]+$" OR value EQUAL 0)
        message(FATAL_ERROR "qs_tests(${module}): ${kind} ${stem} wants a whole number above 0, not ${value}")
      endif()
      set(${kind}_${stem} ${value})
      math(EXPR i "${i} + 2")
    endwhile()
  endforeach()
  set(exe ${module}_tests)
  add_executable(${exe} ${tests})
  target_link_libraries(${exe} PRIVATE qs_${module} qs_test_support ${ARG_DEPS} qs_gtest_main)
  set(wrapper "")
  if(ARG_WRAP)
    list(POP_FRONT ARG_WRAP wrapper)
  endif()
  set(env "QS_SOURCE_DIR=${PROJECT_SOURCE_DIR};QS_BINARY_DIR=${PROJECT_BINARY_DIR}")
  foreach(stem IN LISTS stems)
    set(command $<TARGET_FILE:${exe}> --qs_test_file=${stem}.cpp)
    if(stem IN_LIST ARG_WRAP)
      set(command ${wrapper} ${command})
    endif()
    set(names "")
    if(DEFINED SHARDS_${stem} AND SHARDS_${stem} GREATER 1)
      set(n ${SHARDS_${stem}})
      math(EXPR last "${n} - 1")
      foreach(i RANGE ${last})
        math(EXPR k "${i} + 1")
        add_test(NAME ${module}.${stem}.${k}of${n} COMMAND ${command} --qs_shard=${i}/${n})
        list(APPEND names ${module}.${stem}.${k}of${n})
      endforeach()
      add_test(NAME ${module}.${stem}.shards
        COMMAND python3 ${PROJECT_SOURCE_DIR}/scripts/check-shards ${PROJECT_BINARY_DIR} ${module}.${stem} ${n})
      set_tests_properties(${module}.${stem}.shards PROPERTIES LABELS ${module} ENVIRONMENT "${env}")
    else()
      add_test(NAME ${module}.${stem} COMMAND ${command})
      set(names ${module}.${stem})
    endif()
    set_tests_properties(${names} PROPERTIES LABELS ${module} ENVIRONMENT "${env}")
    if(DEFINED COST_${stem})
      set_tests_properties(${names} PROPERTIES COST ${COST_${stem}})
    endif()
    if(DEFINED PROCESSORS_${stem})
      set_tests_properties(${names} PROPERTIES PROCESSORS ${PROCESSORS_${stem}})
    endif()
  endforeach()
endfunction()
