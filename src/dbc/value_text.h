// Signal values as text, exactly and fast: decode writes millions of them.
#pragma once

#include <cstdint>

namespace tarv {

// digits / 10^places as std::to_chars writes the double nearest it (the shortest text that
// reads back as that double, fixed unless scientific is shorter), worked out from the decimal
// itself, several times faster than from the double. Nothing (nullptr) when the decimal has
// more than 15 significant digits: the double's own text may then be a shorter decimal.
// Writes at most 24 characters.
char* ShortestDecimal(char* at, std::int64_t digits, int places);

}  // namespace tarv
