# lld links the many test programs several times faster than the default linker (CI may have two cores).
find_program(CORVANE_LLD ld.lld)
if(CORVANE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# One CTest test per GoogleTest case in the plain build, so failures are named one by one; under the sanitizers one
# per test program: a sanitized process is slow to start, and a thousand of them took most of the tier's time.
function(corvane_register_tests target label)
  if(CORVANE_SANITIZE OR CORVANE_TSAN)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS ${label})
  else()
    gtest_discover_tests(${target} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
