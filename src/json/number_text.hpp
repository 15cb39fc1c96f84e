// The text of a 64-bit float as every JSON file and message of the system writes it: the
// shortest digits that read back to the same value, in plain or exponent form.
#pragma once

#include <string>

namespace quillstow::json {

// Appends `value`, which must be finite: with d the shortest digits and p the place of the
// decimal point after the first digit (value = 0.d × 10^p), plain digits when 0 < p <= 16
// (ending in ".0" when there is no fraction: 86400.0), "0." and zeros when -5 < p <= 0
// (0.0001), otherwise an exponent (1e20, 1.5e-7).
void append_number(std::string& out, double value);
std::string number_text(double value);

}  // namespace quillstow::json
