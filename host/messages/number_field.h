// Numbers written into fixed-width fields, as the module's tick labels and
// other fielded texts ask for them (format_number).
#pragma once

#include <string>

namespace lfxhost {

// The text of value in at most width characters (1 to 64): with decimals
// 0 to 98 fixed notation with that many decimals; otherwise (99) the form
// that shows the value best in the width: fixed notation, trailing zeros
// of the fraction left out, or E notation ("1.25E-7") when that is closer
// to the value or fixed notation does not fit.  "." for a missing value,
// asterisks when nothing fits.
std::string number_text(double value, int width, int decimals);

}  // namespace lfxhost
