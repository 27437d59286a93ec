# The collinearity tests read their fixtures (written by
# tests/oracle/collinearity/collin_oracle.R) from the source tree.
target_compile_definitions(lfx_host_tests PRIVATE LFX_COLLIN_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/host/collinearity/data")
