/*
 * Paints the program's icons with QPainter instead of loading image files. Shapes are given in
 * coordinates of a 32-unit square, and the painter is scaled to the requested pixel size before
 * the first stroke. A command icon starts from a command number: CommandIcon finds its place in
 * the strip, ToolbarImage turns that place back into the command, and Draw paints it on a
 * transparent pixmap. Dock icons use the same pixmap helper with their own drawing routine, while
 * the application icon is painted on a QImage of its own.
 */
#include "app/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <functional>

#include "app/view_rules.h"

namespace tarv::app {
namespace {

const QColor kBlue(43, 108, 176), kGreen(47, 133, 90), kRed(197, 48, 48), kGrey(74, 85, 104),
    kAmber(214, 158, 46), kPaper(247, 250, 252);

// A command's position here is the index ToolbarImage takes, so reordering entries changes which
// picture an index gives. CommandIcon searches the same array, so a command left out gets a null
// icon even if Draw has a case for it.
constexpr int kStripOrder[kToolbarImageCount] = {
    CmdChangeBaudRate, CmdStartCapturing, CmdStopCapturing, CmdReset,     CmdOpen,
    CmdSave,           CmdFindFrame,      CmdPreviousFrame, CmdNextFrame, CmdSpecifiedFrame,
    CmdFirstFrame,     CmdLastFrame,      CmdZoomIn,        CmdZoomOut,   CmdFullView,
    CmdDetailedTime,   CmdIntervalTime,   CmdSend};

// The width is in units of the 32-unit square and scales with the image: 2.6 is 2.6 pixels at size
// 32 and 1.3 at size 16.
QPen Stroke(const QColor& colour, double width = 2.6) {
  return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour) {
  p.setPen(Stroke(colour, 3));
  p.drawLine(from, to);
  // The points must differ, since their distance is the divisor. From (16, 27) to (16, 6), d is
  // (0, -1) and n is (1, 0), so the two barbs end at (22, 13) and (10, 13).
  const QPointF d = (to - from) / std::hypot(to.x() - from.x(), to.y() - from.y());
  const QPointF n(-d.y(), d.x());
  p.drawLine(to, to - d * 7 + n * 6);
  p.drawLine(to, to - d * 7 - n * 6);
}

void Magnifier(QPainter& p, const QColor& colour) {
  p.setPen(Stroke(colour, 3));
  p.setBrush(QColor(255, 255, 255, 200));
  p.drawEllipse(QPointF(13, 13), 8.5, 8.5);
  p.drawLine(QPointF(19.5, 19.5), QPointF(28, 28));
}

void Clock(QPainter& p, const QColor& colour) {
  p.setPen(Stroke(colour));
  p.setBrush(kPaper);
  p.drawEllipse(QPointF(16, 17), 12, 12);
  p.drawLine(QPointF(16, 17), QPointF(16, 9));
  p.drawLine(QPointF(16, 17), QPointF(22, 20));
}

// Leaves its grey pen set on the painter, and CmdSpecifiedFrame draws with it afterwards.
void Bar(QPainter& p, double y) {
  p.setPen(Stroke(kGrey, 3));
  p.drawLine(QPointF(7, y), QPointF(25, y));
}

void Draw(QPainter& p, int command) {
  switch (command) {
    case CmdChangeBaudRate: {  // a gauge
      p.setPen(Stroke(kGrey));
      p.setBrush(Qt::NoBrush);
      // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock, so
      // this is the upper half of the circle.
      p.drawArc(QRectF(4, 6, 24, 24), 0, 180 * 16);
      for (int a = 0; a <= 180; a += 45) {
        const double r = a * M_PI / 180;
        // The sine is subtracted because y grows downwards. At 90 degrees the tick runs from (16,
        // 6) to (16, 9).
        p.drawLine(QPointF(16 + 12 * std::cos(r), 18 - 12 * std::sin(r)),
                   QPointF(16 + 9 * std::cos(r), 18 - 9 * std::sin(r)));
      }
      p.setPen(Stroke(kRed, 3));
      p.drawLine(QPointF(16, 18), QPointF(23, 10));
      p.setPen(Stroke(kGrey));
      p.drawLine(QPointF(5, 26), QPointF(27, 26));
      break;
    }
    case CmdStartCapturing: {
      QPainterPath play;
      play.moveTo(9, 5);
      play.lineTo(27, 16);
      play.lineTo(9, 27);
      play.closeSubpath();
      p.setPen(Stroke(kGreen.darker(120), 2));
      p.setBrush(kGreen);
      p.drawPath(play);
      break;
    }
    case CmdStopCapturing:
      p.setPen(Stroke(kRed.darker(120), 2));
      p.setBrush(kRed);
      p.drawRoundedRect(QRectF(7, 7, 18, 18), 3, 3);
      break;
    case CmdReset:  // a circular arrow
      p.setPen(Stroke(kBlue, 3));
      p.setBrush(Qt::NoBrush);
      // The arc starts at 60 degrees and sweeps 280, which leaves a gap of 80. The two strokes
      // below form the arrow head at its starting end, near (21, 7.5).
      p.drawArc(QRectF(6, 6, 20, 20), 60 * 16, 280 * 16);
      p.drawLine(QPointF(21, 7.5), QPointF(22.5, 2.5));
      p.drawLine(QPointF(21, 7.5), QPointF(26.5, 9));
      break;
    case CmdOpen: {
      p.setPen(Stroke(kAmber.darker(140), 2));
      p.setBrush(kAmber.lighter(130));
      p.drawRoundedRect(QRectF(4, 8, 24, 18), 2, 2);
      QPainterPath flap;
      flap.moveTo(4, 13);
      flap.lineTo(12, 13);
      flap.lineTo(14, 10);
      flap.lineTo(4, 10);
      p.setBrush(kAmber);
      p.drawPath(flap);
      // Drawn last so that the folder's front covers the lower part of its back.
      p.drawRect(QRectF(4, 14, 24, 12));
      break;
    }
    case CmdSave:
      p.setPen(Stroke(kBlue.darker(130), 2));
      p.setBrush(kBlue);
      p.drawRoundedRect(QRectF(5, 5, 22, 22), 2, 2);
      p.setBrush(kPaper);
      p.drawRect(QRectF(9, 5, 14, 8));
      p.drawRect(QRectF(9, 17, 14, 10));
      break;
    case CmdFindFrame: Magnifier(p, kBlue); break;
    case CmdPreviousFrame: Arrow(p, QPointF(16, 27), QPointF(16, 6), kBlue); break;
    case CmdNextFrame: Arrow(p, QPointF(16, 5), QPointF(16, 26), kBlue); break;
    case CmdSpecifiedFrame:
      // The arrow has to come before the bar: the vertical line after them needs the grey pen that
      // Bar sets, not the arrow's blue one.
      Arrow(p, QPointF(4, 16), QPointF(20, 16), kBlue);
      Bar(p, 8);
      p.drawLine(QPointF(25, 8), QPointF(25, 24));
      break;
    case CmdFirstFrame:
      Bar(p, 5);
      Arrow(p, QPointF(16, 28), QPointF(16, 10), kBlue);
      break;
    case CmdLastFrame:
      Bar(p, 27);
      Arrow(p, QPointF(16, 4), QPointF(16, 22), kBlue);
      break;
    case CmdZoomIn:
      Magnifier(p, kGrey);
      // The sign is centred on (13, 13), the middle of the lens, and needs its own pen because
      // Magnifier leaves the grey one set.
      p.setPen(Stroke(kGreen, 2.6));
      p.drawLine(QPointF(9, 13), QPointF(17, 13));
      p.drawLine(QPointF(13, 9), QPointF(13, 17));
      break;
    case CmdZoomOut:
      Magnifier(p, kGrey);
      p.setPen(Stroke(kRed, 2.6));
      p.drawLine(QPointF(9, 13), QPointF(17, 13));
      break;
    case CmdFullView:
      p.setPen(Stroke(kGrey, 2));
      p.setBrush(kPaper);
      p.drawRect(QRectF(5, 5, 22, 22));
      p.setPen(Stroke(kBlue, 2.6));
      p.drawLine(QPointF(12, 11), QPointF(12, 21));
      p.drawLine(QPointF(21, 11), QPointF(21, 21));
      // With a round cap a single point is painted as a dot as wide as the pen.
      p.drawPoint(QPointF(16.5, 13));
      p.drawPoint(QPointF(16.5, 19));
      break;
    case CmdDetailedTime: Clock(p, kBlue); break;
    case CmdIntervalTime:
      Clock(p, kGreen);
      p.setPen(Stroke(kGreen, 3));
      p.drawLine(QPointF(13, 3), QPointF(19, 3));
      break;
    case CmdSend: {
      QPainterPath plane;
      plane.moveTo(3, 15);
      plane.lineTo(29, 4);
      plane.lineTo(20, 28);
      plane.lineTo(15, 18);
      plane.closeSubpath();
      p.setPen(Stroke(kBlue.darker(130), 2));
      p.setBrush(kBlue.lighter(150));
      p.drawPath(plane);
      p.drawLine(QPointF(15, 18), QPointF(29, 4));
      break;
    }
    default: break;
  }
}

}  // namespace

// An image drawn on a 32-unit square at `size` pixels.
QPixmap Drawn(int size, const std::function<void(QPainter&)>& draw) {
  QPixmap pixmap(size, size);
  // A new pixmap holds undefined pixels, so without this the unpainted parts would show garbage.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The divisor is a double because 16 / 32 in integers would be 0 and collapse the drawing; here
  // it gives 0.5.
  painter.scale(size / 32.0, size / 32.0);
  draw(painter);
  return pixmap;
}

void DrawDockImage(QPainter& p, DockKind kind) {
  if (kind == DockKind::FramesById) {
    // A table: an identifier column and rows, one row lit as a changed byte is.
    p.setPen(Stroke(kGrey, 1.6));
    p.setBrush(kPaper);
    p.drawRoundedRect(QRectF(4, 5, 24, 22), 2, 2);
    p.fillRect(QRectF(4.8, 5.8, 8, 20.4), QColor(43, 108, 176, 60));
    p.fillRect(QRectF(13, 14.5, 14.2, 5), kAmber);
    // The grid follows the fills so that its lines stay on top of them. They lie at y 9.5, 15 and
    // 20.5.
    for (double y : {11.0, 16.5, 22.0}) p.drawLine(QPointF(4, y - 1.5), QPointF(28, y - 1.5));
    p.drawLine(QPointF(13, 5), QPointF(13, 27));
  } else {
    // Bars of a rate over time, and a line of the load.
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    const double heights[] = {9, 14, 11, 18, 15};
    // Bars stand on y 27, so a taller one starts higher: the fourth, of height 18, spans y 9 to
    // 27.
    for (int i = 0; i < 5; ++i) p.drawRect(QRectF(5 + i * 4.6, 27 - heights[i], 3.4, heights[i]));
    p.setPen(Stroke(kRed, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(4, 14), QPointF(11, 10), QPointF(18, 12), QPointF(28, 5)}));
    p.setPen(Stroke(kGrey, 1.6));
    p.drawLine(QPointF(3.5, 27.5), QPointF(28.5, 27.5));
  }
}

QPixmap ToolbarImage(int index, int size) {
  return Drawn(size, [index](QPainter& painter) {
    // An index outside the strip gives a fully transparent pixmap of the asked size, not a null
    // one.
    if (index >= 0 && index < kToolbarImageCount) Draw(painter, kStripOrder[index]);
  });
}

QIcon DockIcon(DockKind kind, int size) {
  return QIcon(Drawn(size, [kind](QPainter& p) { DrawDockImage(p, kind); }));
}

QIcon CommandIcon(int command, int size) {
  for (int i = 0; i < kToolbarImageCount; ++i) {
    if (kStripOrder[i] == command) return QIcon(ToolbarImage(i, size));
  }
  return {};
}

QImage ApplicationImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 128, 192));
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
  p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(5, 20), QPointF(10, 20), QPointF(13, 10), QPointF(18, 24),
                            QPointF(21, 14), QPointF(27, 14)}));
  return image;
}

QIcon ApplicationIcon() {
  QIcon icon;
  // Each size is drawn anew rather than scaled from another, and Qt picks the one that suits the
  // place where the icon is shown.
  for (int size : {16, 32, 64}) icon.addPixmap(QPixmap::fromImage(ApplicationImage(size)));
  return icon;
}

}  // namespace tarv::app
