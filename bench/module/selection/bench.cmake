# The all-subsets search as a command for subsets_vs_regsubsets.R: generates
# one problem, writes its data, times the search and prints the residual sum
# of squares of every (size, rank).
add_executable(lfx_subsets_timing ${CMAKE_CURRENT_LIST_DIR}/subsets_timing.cpp)
target_link_libraries(lfx_subsets_timing PRIVATE lfx_module)
lfx_warnings(lfx_subsets_timing)
