// "Save as" of the Search Frame dialog: the rows found, as a capture file whose first column
// holds each row's own number.
#pragma once

#include <string>
#include <vector>

#include "core/user_side.h"
#include "find/find_engine.h"

namespace tarv {

// Writes the results `shown` shows (all by default).
void ExportFindResults(const FoundRows& results, const std::string& gatewayAddress, UserSide& user,
                       const DisplayFilter& shown = {});

}  // namespace tarv
