# The observation statistics pass run in-process through a whole step: the
# fit alone (the baseline: the data pass, the sweep and the report) beside
# the fit with all sixteen OUTPUT statistics written to an OUT= data set,
# in one run.
add_executable(lfx_obsstats_bench ${CMAKE_CURRENT_LIST_DIR}/pass.cpp)
target_link_libraries(lfx_obsstats_bench PRIVATE lfx_host lfx_module benchmark::benchmark_main)
lfx_warnings(lfx_obsstats_bench)
