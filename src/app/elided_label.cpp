/*
 * Computes the label's size hints and paints its text shortened to the current width, leaving
 * text() untouched.
 */
#include "app/elided_label.h"

#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace tarv::app {

QSize ElidedLabel::minimumSizeHint() const {
  return {fontMetrics().horizontalAdvance(QStringLiteral("M…")),
          QLabel::minimumSizeHint().height()};
}

// The wider of reserved and actual text wins: with 200 reserved, a text of 120 still asks for 200,
// one of 260 for 260, plus margins and frame.
QSize ElidedLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  return {std::max(reserved_, fontMetrics().horizontalAdvance(text())) + m.left() + m.right() +
              2 * frameWidth(),
          QLabel::sizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
  style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                        shown, foregroundRole());
}

}  // namespace tarv::app
