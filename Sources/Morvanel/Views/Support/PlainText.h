#pragma once

#include "Morvanel/Views/Support/Icons.h"

#include <QString>

class QLabel;
class QWidget;

namespace morvanel {

/// A tooltip that shows `text` as it stands. Qt reads a tooltip as rich text whenever it looks like markup
/// (`Qt::mightBeRichText`), so a file named "<b>Bold</b>.vst3" would show in bold without its tags; such a text is
/// escaped into a paragraph that reads back as the text itself, line feeds included. Any other text, and the empty
/// text (no tooltip), is returned unchanged. Every tooltip that carries a name, vendor, path, version or message goes
/// through here.
QString plainToolTip(const QString& text);

/// Sets `widget`'s tooltip to `text` as it stands (see `plainToolTip`).
void setPlainToolTip(QWidget* widget, const QString& text);

/// A label for data: plain text only, in `tint`.
QLabel* plainLabel(const QString& text, QWidget* parent, Icons::Tint tint = Icons::Tint::plain);

} // namespace morvanel
