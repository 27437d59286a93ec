# The marker rendering test reads the PNG pictures rsvg-convert makes.
find_package(PNG REQUIRED)
target_link_libraries(lfx_host_tests PRIVATE PNG::PNG)
