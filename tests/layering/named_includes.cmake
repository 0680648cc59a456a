# The check that a module names what it includes, run in script mode
# (cmake -P) on a made-up module "watchers" whose files are written here:
# each case's lists against the problems the check must find.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/module-includes.cmake)

set(dir ${CMAKE_CURRENT_BINARY_DIR}/named-includes)
file(REMOVE_RECURSE ${dir})
file(WRITE ${dir}/watchers.hpp "#include \"apply/apply.hpp\"\n#include <vector>\n")
file(WRITE ${dir}/records.cpp
  "#include \"watchers/watchers.hpp\"\n#include \"image/image.hpp\"\n// #include \"rules/rules.hpp\"\n")

# SHOWS # USES # the problems, joined by "|": none for a module that names
# exactly what it includes. The commented include counts for nothing.
set(cases
  "apply#image#"
  "apply##it includes image/ but names it neither in SHOWS nor in USES"
  "#apply image#its headers include apply/ but SHOWS does not name it|USES names apply, which its headers include: it belongs in SHOWS"
  "apply#image rules#USES names rules, which none of its files includes"
  "apply fileops#image#SHOWS names fileops, which none of its headers includes")
set(failed 0)
foreach(case IN LISTS cases)
  string(REGEX MATCH "^([^#]*)#([^#]*)#(.*)$" _ "${case}")
  separate_arguments(shows UNIX_COMMAND "${CMAKE_MATCH_1}")
  separate_arguments(uses UNIX_COMMAND "${CMAKE_MATCH_2}")
  set(expected "${CMAKE_MATCH_3}")
  parvex_module_include_problems(problems watchers "${dir}/records.cpp" "${dir}/watchers.hpp"
    "${shows}" "${uses}")
  list(JOIN problems "|" found)
  if(NOT found STREQUAL expected)
    message("SHOWS '${shows}' USES '${uses}':\n  expected '${expected}'\n  found    '${found}'")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the check of named includes found other problems than it should")
endif()
message("every case found what it should")
