/*
 * Forces a real double overflow, with volatile keeping the multiplications at run time, then
 * raises the overflow fault.
 */
#include "contract/missing.h"

#include "frame/fault.h"

namespace lfx {

double raise_overflow_fault(int64_t) {
    volatile double a = 1.3407807929943e154;
    volatile double product = a * 0.1;
    product = product * a;
    product = a * product;
    raise_floating_point_fault(fault_kind::overflow, "raise_overflow_fault");
}

}  // namespace lfx
