# The lack-of-fit tests read their fixtures (written by
# tests/oracle/lackfit/lackfit_oracle.R) from the source tree.
target_compile_definitions(lfx_host_tests PRIVATE LFX_LACKFIT_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/host/lackfit/data")
