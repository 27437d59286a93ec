# The model tests read their fixtures (NIST StRD data sets converted by
# tests/oracle/model/nist_strd.py, R oracle values) from the source tree.
target_compile_definitions(lfx_host_tests PRIVATE LFX_MODEL_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/host/model/data")
