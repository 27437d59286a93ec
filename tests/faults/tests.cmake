# Fault sweeps over whole programs (fault_sweep.cpp says what they check):
# every end-to-end program, every campaign regression and every report case
# of the report oracle, each with the n-th pool allocation, output
# operation, utility-file write, data-set write and large request of the
# free store failing in turn.  The
# programs are found by their names, so a program added to tests/e2e/ (or a
# cases file to tests/oracle/report/) joins the sweep without an edit here.
add_executable(lfx_fault_sweep ${CMAKE_CURRENT_LIST_DIR}/fault_sweep.cpp)
target_link_libraries(lfx_fault_sweep PRIVATE lfx_host)
add_dependencies(lfx_fault_sweep qorlfx)
lfx_warnings(lfx_fault_sweep)

file(GLOB LFX_SWEPT_PROGRAMS CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/tests/e2e/*.lfx ${PROJECT_SOURCE_DIR}/tests/fuzz/regressions/*.lfx)
# One ctest per program and kind, so that ctest spreads them over the cores.
# A program with more than twice the dense limit of events of a kind is
# swept at every n up to the limit and then at a stride that keeps about as
# many more runs.  The optimised build's limit is 1500 and the sanitizer
# build's, which runs each program about ten times slower, 150: the whole
# test command stays well within half an hour.
set(LFX_FAULT_DENSE --dense 1500)
if(LFX_SANITIZE)
  set(LFX_FAULT_DENSE --dense 150)
endif()
set(LFX_FAULT_KINDS alloc output utility data heap)
foreach(program IN LISTS LFX_SWEPT_PROGRAMS)
  get_filename_component(name ${program} NAME_WLE)
  get_filename_component(folder ${program} DIRECTORY)
  get_filename_component(folder ${folder} NAME)
  foreach(kind IN LISTS LFX_FAULT_KINDS)
    add_test(NAME faults.${folder}.${name}.${kind}
      COMMAND lfx_fault_sweep --library $<TARGET_FILE_DIR:qorlfx> --program ${program} --kinds ${kind} ${LFX_FAULT_DENSE})
    set_tests_properties(faults.${folder}.${name}.${kind} PROPERTIES TIMEOUT 900 LABELS faults)
  endforeach()
endforeach()

file(GLOB LFX_SWEPT_CASES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/oracle/report/cases*.json)
foreach(cases IN LISTS LFX_SWEPT_CASES)
  get_filename_component(name ${cases} NAME_WLE)
  foreach(kind IN LISTS LFX_FAULT_KINDS)
    add_test(NAME faults.report.${name}.${kind}
      COMMAND lfx_fault_sweep --library $<TARGET_FILE_DIR:qorlfx> --cases ${cases}
        --data ${PROJECT_SOURCE_DIR}/tests/oracle/report/data --kinds ${kind} ${LFX_FAULT_DENSE})
    set_tests_properties(faults.report.${name}.${kind} PROPERTIES TIMEOUT 900 LABELS faults)
  endforeach()
endforeach()

# Output data sets on a full file system (a mounted tmpfs; skipped where
# nothing can be mounted).
add_test(NAME faults.disk_full
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/disk_full.sh $<TARGET_FILE:lfx> ${PROJECT_SOURCE_DIR}/tests/e2e/data)
set_tests_properties(faults.disk_full PROPERTIES SKIP_RETURN_CODE 77 LABELS faults)

# Every output destination (listing, standard output, HTML, JSON, log,
# standard error) on a full disk.
add_test(NAME faults.output_full
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/output_full.sh $<TARGET_FILE:lfx> ${PROJECT_SOURCE_DIR}/tests/e2e/data)
set_tests_properties(faults.output_full PROPERTIES LABELS faults)

# A wide model (2000 regressors) with the n-th pool allocation or large
# request of the free store failing.  Its program and data are
# written into the build tree first; the sweep is sampled thinly (each run
# sweeps a matrix of order 2001).
set(LFX_WIDE_DIR ${CMAKE_CURRENT_BINARY_DIR}/faults_wide)
add_test(NAME faults.wide.setup
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/wide/make_wide.py ${LFX_WIDE_DIR})
set_tests_properties(faults.wide.setup PROPERTIES FIXTURES_SETUP lfx_wide_model LABELS faults)
set(LFX_WIDE_DENSE --dense 6)
if(LFX_SANITIZE)
  set(LFX_WIDE_DENSE --dense 1)
endif()
foreach(kind IN ITEMS alloc heap)
  add_test(NAME faults.wide.wide_model.${kind}
    COMMAND lfx_fault_sweep --library $<TARGET_FILE_DIR:qorlfx> --program ${LFX_WIDE_DIR}/wide.lfx --kinds ${kind} ${LFX_WIDE_DENSE})
  set_tests_properties(faults.wide.wide_model.${kind} PROPERTIES FIXTURES_REQUIRED lfx_wide_model TIMEOUT 900 LABELS faults)
endforeach()

# Every output destination at once (listing, HTML, JSON, log) through lfx,
# with the n-th request of the free store failing: the files stay well
# formed and agree, or say what they lost.
# (Fewer failure points in the sanitizer build, whose runs are slower.)
if(LFX_SANITIZE)
  set(report_destination_points 80)
else()
  set(report_destination_points 300)
endif()
add_test(NAME faults.report_destinations
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/report_destinations.py $<TARGET_FILE:lfx>
          ${report_destination_points} --threads)
set_tests_properties(faults.report_destinations PROPERTIES TIMEOUT 900 LABELS faults)
