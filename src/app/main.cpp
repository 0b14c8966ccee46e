// Tarv: the desktop monitor.
#include <QApplication>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>

#include "app/glyph_fonts.h"
#include "app/main_frame.h"
#include "app/view_rules.h"

namespace {

// The Fusion style with a cool, light palette in the spirit of the classic office look.
void ApplyLook(QApplication& app) {
  // The style is set before the palette is read, so the colours not replaced below are those in
  // force under Fusion. The application takes ownership of the style object.
  app.setStyle(QStyleFactory::create("Fusion"));
  QPalette p = app.palette();
  p.setColor(QPalette::Window, QColor(222, 231, 244));
  p.setColor(QPalette::Button, QColor(232, 239, 249));
  p.setColor(QPalette::Highlight, QColor(255, 200, 90));
  p.setColor(QPalette::HighlightedText, QColor(20, 20, 20));
  app.setPalette(p);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tarv");
  ApplyLook(app);
  tarv::app::AddGlyphFallbacks();

  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen the layout falls back to a scale of 1.0.
  const double scale = screen != nullptr ? tarv::app::DisplayScaleFor(screen->logicalDotsPerInchX(),
                                                                      screen->logicalDotsPerInchY())
                                         : 1.0;
  // Declared after app, so it is destroyed before it; widgets need a living QApplication.
  tarv::app::CMainFrame frame(scale);
  frame.ShowWizardIfWanted();
  frame.showMaximized();
  return QApplication::exec();
}
