# lld links the many test programs several times faster than the default linker (CI may have two cores).
find_program(CORVANE_LLD ld.lld)
if(CORVANE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
