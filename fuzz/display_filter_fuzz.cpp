// Arbitrary text as a display filter: it parses, keeping the text, or names a term that is in
// the text at the position given, with a reason; matching never fails on any value.
#include <cstdlib>
#include <string>

#include "filter/display_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tarv::FilterError error;
  const auto filter = tarv::DisplayFilter::Parse(text, tarv::DirectionChoice::All, error);
  if (!filter) {
    if (error.position == 0 || error.position > text.size() + 1 || error.reason.empty() ||
        text.compare(error.position - 1, error.term.size(), error.term) != 0) {
      std::abort();
    }
    return 0;
  }
  if (filter->Text() != text) std::abort();
  for (const std::uint32_t value : {0u, 0x7FFu, 0x800007E0u, 0x40000123u, 0xDFFFFFFFu}) {
    (void)filter->Passes(tarv::RowKey{value, true, true, tarv::Direction::Receive});
  }
  return 0;
}
