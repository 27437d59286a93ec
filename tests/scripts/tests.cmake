# scripts/setup while another package manager holds the lock of apt or
# dpkg (stand-ins for apt-get, dpkg-query and sudo: nothing is installed).
add_test(NAME setup_lock COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/setup_lock_test.sh)

# The sanitizer build's executables take the build's default options.
if(LFX_SANITIZE)
  add_test(NAME sanitizer_default_options
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sanitizer_options_test.sh $<TARGET_FILE_DIR:lfx>)
endif()
