# What the modules of src/ include of each other, checked against what
# they name (src/CMakeLists.txt's parvex_module). Plain CMake, so that
# tests/layering can run the check in script mode on files of its own.

# The modules that `files` include, as "<module>/..." names them.
function(parvex_included_modules out files)
  set(found "")
  list(REMOVE_ITEM files "")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^#include \"[a-z_]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" module "${line}")
      list(APPEND found ${module})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# What is wrong with what module `name` names, one text per problem: its
# headers include a module that SHOWS does not name, its sources one that
# neither list names, or a list names a module that nothing of it includes
# (or USES one that its headers include).
function(parvex_module_include_problems out name sources headers shows uses)
  parvex_included_modules(from_headers "${headers}")
  parvex_included_modules(from_all "${sources};${headers}")
  list(REMOVE_ITEM from_headers ${name})
  list(REMOVE_ITEM from_all ${name})
  set(problems "")
  foreach(module IN LISTS from_headers)
    if(NOT module IN_LIST shows)
      list(APPEND problems "its headers include ${module}/ but SHOWS does not name it")
    endif()
  endforeach()
  foreach(module IN LISTS from_all)
    if(NOT module IN_LIST shows AND NOT module IN_LIST uses)
      list(APPEND problems "it includes ${module}/ but names it neither in SHOWS nor in USES")
    endif()
  endforeach()
  foreach(module IN LISTS shows)
    if(NOT module IN_LIST from_headers)
      list(APPEND problems "SHOWS names ${module}, which none of its headers includes")
    endif()
  endforeach()
  foreach(module IN LISTS uses)
    if(NOT module IN_LIST from_all)
      list(APPEND problems "USES names ${module}, which none of its files includes")
    elseif(module IN_LIST from_headers)
      list(APPEND problems "USES names ${module}, which its headers include: it belongs in SHOWS")
    endif()
  endforeach()
  set(${out} ${problems} PARENT_SCOPE)
endfunction()

# Stops the configuration on any of those problems, naming them.
function(parvex_check_module_includes name sources headers shows uses)
  parvex_module_include_problems(problems ${name} "${sources}" "${headers}" "${shows}" "${uses}")
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "module ${name} (src/CMakeLists.txt):\n  ${text}")
  endif()
endfunction()
