// The timeline table's model: no rows of its own, only the count last set, and each text read
// from the timeline when the view asks for it (a block of rows at a time, cached there). With a
// selection (a display filter's rows, a search's) the table shows its rows only.
#pragma once

#include <QAbstractTableModel>

#include <functional>
#include <memory>
#include <string>

#include "timeline/timeline.h"
#include "timeline/timeline_selection.h"

namespace tarv::app {

class TimelineModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TimelineModel(Timeline& timeline, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Rows after the timeline's own: a capture's running sequence, read from the log as it grows,
  // numbered on from the timeline's. Shown with the timeline's rows, not with a selection.
  struct Tail {
    std::function<std::uint64_t()> count;
    std::function<bool(std::uint64_t index, Column column, std::string& out)> text;
  };
  void SetTail(Tail tail);
  bool HasTail() const { return static_cast<bool>(tail_.count); }
  // The rows shown: the timeline's (null) or a finished selection's.
  void Show(std::shared_ptr<const TimelineSelection> selection);
  const TimelineSelection* Shown() const { return shown_.get(); }
  // Takes on the rows the timeline (and the tail) gained since; the rows are laid out again when
  // the tail's rows moved into the timeline (a sequence was retired to a backup that joined it).
  // True when they were laid out again.
  bool Grow();
  // The timeline row of table row `row`, and the table row of a timeline row (nothing when the
  // table does not show it).
  std::optional<std::uint64_t> TimelineRowOf(int row) const;
  std::optional<int> TableRowOf(std::uint64_t timelineRow) const;

 private:
  std::uint64_t Count() const;
  Timeline& timeline_;
  std::shared_ptr<const TimelineSelection> shown_;
  int rows_ = 0;
  std::uint64_t timelineRows_ = 0;  // the timeline's rows when the count was last set
  Tail tail_;
  mutable TimelineRow row_;
  mutable std::string text_;
};

}  // namespace tarv::app
