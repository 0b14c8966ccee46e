/*
 * Extends the application font with installed families until the characters the windows need can
 * be shown or no family is left. The texts are reduced to their distinct non-ASCII characters,
 * each is tested against the font, and every family tried afterwards is tested only for what is
 * still missing. The font's own families stay in front, so characters they hold keep their look.
 */
#include "app/glyph_fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QSet>

#include "resources/string_table.h"

namespace tarv::app {
namespace {

bool Shown(const QFont& font, char32_t c) {
  // Blanks and controls need no glyph of their own, except the ideographic space, which has
  // the width of a full character.
  if (c < 0x20 || c == 0x7F) return true;
  for (const QString& family :
       font.families().isEmpty() ? QStringList{font.family()} : font.families()) {
    // Each family is tested alone, on a copy that keeps the font's size and style.
    QFont one(font);
    one.setFamilies({family});
    if (QFontMetrics(one).inFontUcs4(c)) return true;
  }
  return false;
}

}  // namespace

QString TextsToShow() {
  QString texts = "(1\uFF5E100) Source \u3000Files(*.chg) Source \u3000Files(*.txt)";
  for (std::size_t i = 0; i < StringCount(); ++i) {
    const std::string_view text = StringAt(i);
    texts += QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  }
  QString wanted;
  QSet<char32_t> seen;
  for (char32_t c : texts.toUcs4()) {
    if (c < 0x80 || seen.contains(c)) continue;
    seen.insert(c);
    wanted += QString::fromUcs4(&c, 1);
  }
  return wanted;
}

QString MissingGlyphs(const QFont& font, const QString& texts) {
  QString missing;
  for (char32_t c : texts.toUcs4()) {
    if (!Shown(font, c)) missing += QString::fromUcs4(&c, 1);
  }
  return missing;
}

QString AddGlyphFallbacks() {
  QFont font = QApplication::font();
  QString missing = MissingGlyphs(font, TextsToShow());
  if (missing.isEmpty()) return missing;
  QStringList families = font.families().isEmpty() ? QStringList{font.family()} : font.families();
  for (const QString& family : QFontDatabase::families()) {
    if (missing.isEmpty()) break;
    QFont candidate(font);
    candidate.setFamilies({family});
    const QString still = MissingGlyphs(candidate, missing);
    // A family that supplies nothing new is skipped. With three characters missing, one that
    // leaves three is passed over; one that leaves a single character is added, and the search
    // goes on for that one.
    if (still.size() == missing.size()) continue;
    families << family;
    missing = still;
  }
  font.setFamilies(families);
  QApplication::setFont(font);
  return missing;
}

}  // namespace tarv::app
