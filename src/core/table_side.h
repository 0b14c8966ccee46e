// What the engine asks of the table that shows the MonitorLog. Callable from any thread, and
// never called with the log lock held: the GUI thread may itself be waiting for that lock.
#pragma once

#include <cstdint>

namespace tarv {

class TableSide {
 public:
  virtual ~TableSide() = default;
  // Sets the row count without scrolling or redrawing every row.
  virtual void SetTableRowCount(std::uint32_t rows) = 0;
  // Sets the row count to the log's and brings the newest row into view unless the user
  // scrolled away from it.
  virtual void RefreshTable() = 0;
};

}  // namespace tarv
