# Printer plots as committed listings: each program of this folder is run
# and its listing compared with NAME.listing beside it (compare_listing.sh).
file(GLOB lfx_listing_programs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.lfx)
foreach(program IN LISTS lfx_listing_programs)
  get_filename_component(name ${program} NAME_WLE)
  add_test(NAME listing.${name}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/compare_listing.sh $<TARGET_FILE:lfx> ${program})
endforeach()
