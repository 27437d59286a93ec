// The sanitizer build's default options, compiled into every executable of
// that build (the top CMakeLists.txt adds this file to each).
//
// intercept_tls_get_addr=0: up to this compiler's runtime, the hook on
// __tls_get_addr takes a block of dynamic thread-local storage (that of a
// library loaded at run time, as the database client and the libraries it
// loads are) whose address falls at a certain offset in its page for a
// block of a layout the C library no longer has, and reads the two words
// before it as the block's range.  The leak check's scan of the threads at
// exit then faults in its tracer now and then ("Tracer caught signal 11"),
// and the process ends with the runtime's fatal error instead of its own
// status.  Without the hook the blocks are still scanned: they are reached
// from the thread's vector of them, which the C library allocates.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif
