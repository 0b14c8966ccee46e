// The string table's texts as the widgets take them.
#pragma once

#include <QString>

#include "resources/string_table.h"

namespace tarv::app {

inline QString Text(Str id) {
  const std::string_view text = StringText(id);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A command's "status-bar prompt\ntooltip", addressed by the command's number.
inline QString CommandText(int command) {
  const std::string_view text = StringText(command);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace tarv::app
