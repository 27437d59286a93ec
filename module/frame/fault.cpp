/*
 * Turns a fault kind and a location into an exception, and holds the first exception captured from
 * workers until a waiting thread rethrows it. One mutex guards the stored pointer.
 */
#include "frame/fault.h"

namespace lfx {

namespace {

const char* kind_text(fault_kind kind) {
    switch (kind) {
        case fault_kind::overflow: return "Floating-point overflow";
        case fault_kind::divide_by_zero: return "Floating-point division by zero";
        case fault_kind::invalid_operation: return "Invalid floating-point operation";
    }
    return "Floating-point fault";
}

}  // namespace

// Overflow with where "exp" reads "Floating-point overflow in exp."
floating_point_fault::floating_point_fault(fault_kind kind, const std::string& where)
    : std::runtime_error(std::string(kind_text(kind)) + " in " + where + "."), kind_(kind) {}

void raise_floating_point_fault(fault_kind kind, const char* where) {
    throw floating_point_fault(kind, where);
}

void fault_relay::capture(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first capture wins; later ones are dropped.
    if (!error_) error_ = std::move(error);
}

bool fault_relay::has_fault() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(error_);
}

void fault_relay::rethrow_if_any() {
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping empties the relay, so a second call throws nothing and the relay can be reused.
        error.swap(error_);
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace lfx
