// Reads DBC files: VERSION, NS_, BS_, BU_, BO_ with its SG_ lines, CM_, VAL_, SIG_VALTYPE_,
// SG_MUL_VAL_ and the GenMsgCycleTime attribute (BA_DEF_, BA_DEF_DEF_, BA_); every other
// statement is skipped whole, however many lines it takes. A statement that does not read is
// skipped with a problem that names the file, the line and what was expected, and the rest still
// loads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dbc/dbc.h"

namespace tarv {

// The largest DBC file read: far beyond any bus's database, and bounded.
inline constexpr std::size_t kMaxDbcBytes = std::size_t{64} << 20;

// Reads `text`; `name` names the file in the problems.
DbcDatabase ParseDbc(std::string_view text, const std::string& name,
                     std::vector<std::string>& problems);

// Reads the file at `path`. False with `error` when it could not be read at all: it cannot be
// opened, is too large, or holds problems and no message.
bool ReadDbcFile(const std::string& path, DbcDatabase& database, std::vector<std::string>& problems,
                 std::string& error);

}  // namespace tarv
