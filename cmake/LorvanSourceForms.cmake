# What the tree's own checks share: the file names that hold C or C++ code
# (source-forms.txt, read by scripts/check-layers too) and what makes a
# folder a build tree. Included by LorvanTest.cmake and by the scripts run
# with -P.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/source-forms.txt LORVAN_SOURCE_FORMS
     REGEX "^\\.")
list(TRANSFORM LORVAN_SOURCE_FORMS PREPEND "*" OUTPUT_VARIABLE
     LORVAN_SOURCE_PATTERNS)

# lorvan_is_build_tree(<folder> <out>): whether <folder> holds a real cache,
# one naming its source tree, not just any file called CMakeCache.txt.
function(lorvan_is_build_tree folder out)
  set(${out} FALSE PARENT_SCOPE)
  if(EXISTS ${folder}/CMakeCache.txt AND
     NOT IS_DIRECTORY ${folder}/CMakeCache.txt)
    file(STRINGS ${folder}/CMakeCache.txt home
         REGEX "^CMAKE_HOME_DIRECTORY:" LIMIT_COUNT 1)
    if(home)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()
