// The filter bar above the monitor table: the filter text with the filters used before, the
// direction, and what is wrong with the text while it does not parse. A text is applied when
// the user pauses typing, or at once on Enter or a pick from the history.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "app/elided_label.h"

#include "filter/display_filter.h"

namespace tarv::app {

class FilterBar final : public QWidget {
  Q_OBJECT

 public:
  explicit FilterBar(QWidget* parent = nullptr);

  // The filter last applied: a text that does not parse leaves it as it was.
  const DisplayFilter& Filter() const { return filter_; }
  QComboBox* TextBox() const { return text_; }
  QComboBox* DirectionBox() const { return direction_; }
  ElidedLabel* ErrorLabel() const { return error_; }
  // Sets the text and applies it now.
  void SetText(const QString& text);
  // Applies what the bar holds now, without waiting for the pause; `remember` keeps the text in
  // the history (the user confirmed it, rather than paused typing).
  void Apply(bool remember = true);

 signals:
  void FilterChanged(const DisplayFilter& filter);

 private:
  QComboBox* text_;
  QComboBox* direction_;
  ElidedLabel* error_;
  QTimer pause_;
  DisplayFilter filter_;
};

}  // namespace tarv::app
