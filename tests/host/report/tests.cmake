# The report tests read the committed oracle fixtures from the source tree.
target_compile_definitions(lfx_host_tests PRIVATE
    LFX_REPORT_ORACLE_DIR="${PROJECT_SOURCE_DIR}/tests/oracle/report"
    LFX_LACKFIT_ORACLE_DIR="${PROJECT_SOURCE_DIR}/tests/oracle/report_lackfit"
    LFX_RESTRICT_ORACLE_DIR="${PROJECT_SOURCE_DIR}/tests/oracle/report_restrict"
    LFX_HC_ORACLE_DIR="${PROJECT_SOURCE_DIR}/tests/oracle/report_hc")
