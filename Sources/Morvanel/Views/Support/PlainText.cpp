#include "Morvanel/Views/Support/PlainText.h"

#include <QLabel>
#include <QTextDocument>
#include <QWidget>

namespace morvanel {

QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    // Pre-formatted white space keeps runs of blanks and line feeds; the text itself is escaped, so no character
    // of it is read as markup.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    widget->setToolTip(plainToolTip(text));
}

QLabel* plainLabel(const QString& text, QWidget* parent, Icons::Tint tint) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (tint != Icons::Tint::plain) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Icons::color(tint, label->palette()));
        label->setPalette(palette);
    }
    return label;
}

} // namespace morvanel
