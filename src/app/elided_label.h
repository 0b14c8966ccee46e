// A one-line label that never asks for more width than the layout gives it: a text too long is
// cut with an ellipsis, and the whole text is its tooltip. A plain label would widen the window.
#pragma once

#include <QLabel>

namespace tarv::app {

class ElidedLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  // text() stays the whole text.
  void SetWholeText(const QString& text) {
    setText(text);
    setToolTip(text);
  }
  // The width it asks for when there is room, kept while its text changes, so that it does not
  // jump; it still gives way to the others down to a few characters.
  void ReserveWidthOf(const QString& widest) {
    reserved_ = fontMetrics().horizontalAdvance(widest);
  }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int reserved_ = 0;
};

}  // namespace tarv::app
