// Fonts for every character Tarv shows. A text such as "(1～100)" needs glyphs (the full-width
// tilde, the ideographic space) that the usual desktop fonts lack; without a font that has
// them the user sees boxes. The application font gets, behind its own family, the installed
// families that hold what it lacks.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace tarv::app {

// Every text the windows show that is not plain ASCII: the string table and the dialogs' own.
QString TextsToShow();

// The characters of `texts` that none of `font`'s families holds.
QString MissingGlyphs(const QFont& font, const QString& texts);

// Adds to the application font the installed families that hold what it lacks; gives the
// characters still missing afterwards (empty when every one can be shown).
QString AddGlyphFallbacks();

}  // namespace tarv::app
