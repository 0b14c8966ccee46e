// The blank-separated fields of a log line, one at a time.
#pragma once

#include <algorithm>
#include <string_view>

namespace tarv {

// The next field of `rest`, which then starts after it; empty at the end.
inline std::string_view NextField(std::string_view& rest) {
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  return field;
}

}  // namespace tarv
