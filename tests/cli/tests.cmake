# A test that runs a script of this folder with the built lfx command.
function(lfx_script_test name script)
  add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${script} $<TARGET_FILE:lfx>)
endfunction()

# lfx's --work option.
lfx_script_test(lfx_work_option work_option_test.sh)

# SIGINT, SIGTERM and the other signals that stop a run during a BY step.
lfx_script_test(lfx_interrupt interrupt_test.sh)

# A PostgreSQL library when libpq cannot be loaded.
lfx_script_test(lfx_missing_client_library missing_client_library_test.sh)

# Links planted at the temporary names of output files in a shared library.
lfx_script_test(lfx_planted_links planted_links_test.sh)

# Control characters and very long names from data files in the log and the
# listing.
lfx_script_test(lfx_control_characters control_characters_test.sh)

# Memory and threads that run out while a member is read and fitted.
# (Not under AddressSanitizer, whose shadow memory cannot be mapped within a
# limit on the address space.)
if(NOT LFX_SANITIZE)
  lfx_script_test(lfx_out_of_memory out_of_memory_test.sh)
endif()

# A small run on eight threads under a limit on address space in
# proportion to its data: it passes every time, and the address space it
# holds without the limit stays below it.  (Not under AddressSanitizer,
# as above.)
if(NOT LFX_SANITIZE)
  add_test(NAME lfx_address_space COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/address_space_test.py
                                          $<TARGET_FILE:lfx>)
endif()

# Writes cut off by a closed pipe or the limit on file sizes; the WORK
# folder of a killed run.
lfx_script_test(lfx_write_failures write_failures_test.sh)

# An input member cut short while a step reads it.
lfx_script_test(lfx_changed_input changed_input_test.sh)

# A FIFO or a device as a member.
lfx_script_test(lfx_member_not_a_file member_not_a_file_test.sh)

# SIGINT and SIGTERM while a step computes (a sweep, an eigen decomposition,
# an observation pass, the listing of a large table, MTEST, RIDGE=, TEST,
# DWPROB, SPEC).
lfx_script_test(lfx_long_computation_interrupt long_computation_interrupt_test.sh)

# SIGINT while the graphs of an --html run are drawn.
lfx_script_test(lfx_drawing_interrupt drawing_interrupt_test.sh)
# The sanitizer build's code is two to three times slower: the work done
# between two looks for an interrupt, and after the signal, takes that much
# more CPU time.
if(LFX_SANITIZE)
  set_tests_properties(lfx_drawing_interrupt lfx_long_computation_interrupt PROPERTIES ENVIRONMENT "LFX_CPU_SLACK=2")
endif()

# SIGINT while a step's output is written: the listing, the HTML report and
# the JSON document each say where they were cut and stay well formed.
lfx_script_test(lfx_output_interrupt output_interrupt_test.sh)

# SIGINT and SIGTERM while a report cannot be written: a FIFO no one
# opens, a FIFO and standard output whose readers stop reading.  A run that
# waits for ever is what fails: the timeout is only the backstop.
lfx_script_test(lfx_blocked_output_interrupt blocked_output_interrupt_test.sh)
set_tests_properties(lfx_blocked_output_interrupt PROPERTIES TIMEOUT 600)

# --version prints the version and succeeds.
add_test(NAME lfx_version COMMAND $<TARGET_FILE:lfx> --version)
set_tests_properties(lfx_version PROPERTIES PASS_REGULAR_EXPRESSION "^lfx [0-9]+\\.[0-9]+\\.[0-9]+\n$")

# Few file descriptors: each open refused in turn is said with its cause.
lfx_script_test(lfx_descriptor_limit descriptor_limit_test.sh)

# Output files that are the program, another output, or a member the
# program reads or writes.
lfx_script_test(lfx_output_clash output_clash_test.sh)

# Other files of a run that would be one file: an item store or graph entry
# that is a report file, two outputs of a step naming one member, an output
# member that is the program.
lfx_script_test(lfx_written_files_clash written_files_clash_test.sh)

# OPTIONS, %LET and LIBNAME after a step that failed.
lfx_script_test(lfx_globals_after_failed_step globals_after_failed_step_test.sh)

# SIGINT at many points of a run drawing a device plot with confidence and
# prediction bands on a million rows.
# (In the optimised build only: under the sanitizers the run's own CPU
# time varies by more than the fractions at which it is signalled.)
if(NOT LFX_SANITIZE)
  lfx_script_test(lfx_plot_band_interrupt plot_band_interrupt_test.sh)
endif()

# --help lists each option on a line of its own.
lfx_script_test(lfx_help help_test.sh)

# A run limited to two processors uses and reports two threads.
lfx_script_test(lfx_allowed_cpus allowed_cpus_test.sh)

# A RIDGE= list with a refused value keeps the rows of the values before it
# (a program run as the end-to-end programs are, outside the fault sweeps).
add_test(NAME lfx_ridge_refused_value
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../e2e/run_program.sh $<TARGET_FILE:lfx> ${CMAKE_CURRENT_LIST_DIR}/ridge_refused_value.lfx)

# The work of a run grows linearly with its input: many TEST statements, a
# long quoted field.
lfx_script_test(lfx_input_size input_size_test.sh)

# Runs that replace the same members at once.
lfx_script_test(lfx_concurrent_writers concurrent_writers_test.sh)

# A signal after a step has stored some of its outputs: the log names those
# it stored, and the rest are not stored.
lfx_script_test(lfx_stored_before_interrupt stored_before_interrupt_test.sh)

# Sums alone (TYPE=SSCP, CORR, COV, UCORR, UCOV) against the rows and exact
# rational arithmetic: what rests on an error sum of squares the sums cannot
# hold is missing everywhere, the rest is the rows' value.
add_test(NAME lfx_near_exact_sums_table
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/near_exact_sums_table_test.py $<TARGET_FILE:lfx>
                 ${PROJECT_SOURCE_DIR}/tests/oracle)

# MTEST where a combination of ordinary dependents is near-exact, on every
# read path (rows, NOTHREADS, TYPE=SSCP, the database's read and DBMUST,
# in the private server of examples/in_database.sh), against exact rational
# arithmetic and R.
set(lfx_mtest_sscp "")
if(TARGET lfx_sscp)
  set(lfx_mtest_sscp "LFX_SSCP_LIBRARY=$<TARGET_FILE:lfx_sscp>")
endif()
add_test(NAME lfx_mtest_combination
         COMMAND ${CMAKE_COMMAND} -E env ${lfx_mtest_sscp}
                 bash ${PROJECT_SOURCE_DIR}/examples/in_database.sh
                 /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/mtest_combination_test.py $<TARGET_FILE:lfx>
                 ${PROJECT_SOURCE_DIR}/tests/oracle)

# Sequential and partial sums of squares of near-exact fits read from rows,
# from TYPE=SSCP sums and from the private PostgreSQL server's sums under
# SQLGENERATION=DBMUST, against exact rational arithmetic; the server is
# started by the in-database example's script.
set(lfx_sequential_sscp "")
if(TARGET lfx_sscp)
  set(lfx_sequential_sscp "LFX_SSCP_LIBRARY=$<TARGET_FILE:lfx_sscp>")
endif()
add_test(NAME lfx_near_exact_sequential
         COMMAND ${CMAKE_COMMAND} -E env ${lfx_sequential_sscp}
                 bash ${PROJECT_SOURCE_DIR}/examples/in_database.sh
                 /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/near_exact_sequential_test.py $<TARGET_FILE:lfx>
                 ${PROJECT_SOURCE_DIR}/tests/oracle/near_exact)

# The statistical graphs' data in the JSON document held by column, or
# named where a node written before them holds them, each point as the
# OUTPUT data set and numpy's least squares hold it.
add_test(NAME lfx_graph_data_by_column
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/graph_data_by_column_test.py $<TARGET_FILE:lfx>)

# A program with every kind of result against itself on data in other
# units (every number scaled by a power of the same power of 2), with a
# missing value or a weight of 0 for a row taken out, with the rows in
# another order, and after RUN groups of other statements.
add_test(NAME lfx_rules
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/rules_test.py $<TARGET_FILE:lfx>
                 ${PROJECT_SOURCE_DIR}/examples/data ${PROJECT_SOURCE_DIR}/tests/oracle/near_exact)

# Observation statistics of near-exact data against exact rational
# arithmetic: a gross outlier's deleted statistics, the zeros of a
# parameter a restriction fixes (CSV, REWEIGHT and UNDO, the database), and
# the same JSON and OUT= bytes under NOTHREADS and CPUCOUNT=1 to 8.
add_test(NAME lfx_near_exact_observations
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/near_exact_observations_test.py $<TARGET_FILE:lfx>
                 ${PROJECT_SOURCE_DIR}/tests/oracle/near_exact)

# Reports sent to /dev/stdout, to links to descriptors, into a FIFO or
# through links to files: no link is replaced, nothing made through a link.
lfx_script_test(lfx_output_descriptors output_descriptors_test.sh)

# Memory that runs out while the graphs of a run are drawn, with every
# destination: never a crash, and no picture of markers drawn in part.
lfx_script_test(lfx_graphs_out_of_memory graphs_out_of_memory_test.sh)
if(LFX_SANITIZE)
  set_tests_properties(lfx_graphs_out_of_memory PROPERTIES ENVIRONMENT "LFX_SWEEP_POINTS=12")
endif()

# Memory that runs out while a device graph's points are drawn: every graph
# filed and shown is whole; one that is not is left out and named.
add_test(NAME lfx_graph_points_out_of_memory
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/graph_points_out_of_memory_test.py $<TARGET_FILE:lfx>)

# The free store refusing a request during the pass over the observations
# of a BY step with THREADS: the out-of-memory error, never a BY group lost.
lfx_script_test(lfx_pass_out_of_memory pass_out_of_memory_test.sh)

# The free store refusing a request while data sets' metadata files are
# written and read and the JSON document is written: the out-of-memory
# error, never the process ended by a signal.
lfx_script_test(lfx_json_tree_out_of_memory json_tree_out_of_memory_test.sh)

# More TEST and MTEST statements in a step than the index of their results
# first holds.
lfx_script_test(lfx_many_hypotheses many_hypotheses_test.sh)

# A metadata file nested tens of thousands of levels deep.
lfx_script_test(lfx_deep_sidecar deep_sidecar_test.sh)

# A million empty RUN groups in one step (the TIMEOUT is a backstop: the
# run takes seconds, and took about half an hour when each RUN group looked
# at all that follow it).
lfx_script_test(lfx_many_run_groups many_run_groups_test.sh)
set_tests_properties(lfx_many_run_groups PROPERTIES TIMEOUT 300)

# A step whose module cannot be loaded under a limit on the address space,
# in the HTML report.  (Not under AddressSanitizer, whose shadow memory
# cannot be mapped within such a limit.)
if(NOT LFX_SANITIZE)
  lfx_script_test(lfx_module_not_loaded module_not_loaded_test.sh)
endif()

# Parameters that restrictions fix, at the limits of the range of doubles
# and at ordinary values.
lfx_script_test(lfx_restrict_fixed_values restrict_fixed_values_test.sh)
