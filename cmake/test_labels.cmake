# Gives the tests of `target` whose names match `regex` the CTest label
# `label`. The tests are found only when the target is built, so the label
# is set by a script CTest runs after the target's list of tests.
function(sorvane_label_tests target label regex)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_${label}_label.cmake")
  file(WRITE "${script}"
    "foreach(t IN LISTS ${target}_TESTS)\n"
    "  if(t MATCHES [[${regex}]])\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES LABELS ${label})\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
