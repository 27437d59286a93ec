// The module's floating-point fault.  The module runs with floating-point
// traps masked; where a computation must stop on overflow, division by zero
// or an invalid operation (the exponential past its range, the vector
// kernels), it throws this one fault type.  The host's step runner catches it
// at the step boundary, logs an error and ends the step.
#pragma once

#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

namespace lfx {

enum class fault_kind { overflow, divide_by_zero, invalid_operation };

class floating_point_fault : public std::runtime_error {
public:
    floating_point_fault(fault_kind kind, const std::string& where);
    fault_kind kind() const { return kind_; }

private:
    fault_kind kind_;
};

[[noreturn]] void raise_floating_point_fault(fault_kind kind, const char* where);

// Carries the first fault (or any other exception) raised on a worker thread
// back to the thread that waits for the workers.  Workers call capture() from
// their catch block; the waiting thread calls rethrow_if_any() after the wait.
class fault_relay {
public:
    void capture(std::exception_ptr error);
    void rethrow_if_any();
    bool has_fault();

    // Runs work() and captures whatever it throws.
    template <class Work>
    void run(Work&& work) {
        try {
            work();
        } catch (...) {
            capture(std::current_exception());
        }
    }

private:
    std::mutex mutex_;
    std::exception_ptr error_;
};

}  // namespace lfx
