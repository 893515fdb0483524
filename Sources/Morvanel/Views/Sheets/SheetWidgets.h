#pragma once

#include "Morvanel/Views/Support/Icons.h"
#include "Morvanel/Views/Support/Notice.h"
#include "Morvanel/Views/Support/PlainText.h"

#include <QLabel>
#include <QString>
#include <QWidget>

class QLayout;
class QPushButton;

class QFont;
class QHBoxLayout;
class QVBoxLayout;

namespace morvanel {

struct OperationFailure;

/// The text styles of the sheets, relative to the application's font.
struct SheetFonts {
    static QFont title2(const QFont& base);   ///< large, semibold
    static QFont title3(const QFont& base);   ///< a step smaller, semibold
    static QFont headline(const QFont& base); ///< body size, bold
    static QFont callout(const QFont& base);  ///< a point below body
    static QFont caption(const QFont& base);  ///< two points below body
    static QFont caption2(const QFont& base); ///< the smallest caption
};

/// Empties a list's layout. Each row leaves the widget tree at once (hidden, so it is not drawn under the new rows,
/// and without a parent, so nothing finds it) and is deleted once the event that led here is done, since a row may
/// be that event's sender.
void clearRows(QLayout* layout);

/// One failed operation of a removal: its path (selectable, wrapping) over its message in red, both in caption size.
QWidget* failureEntry(const OperationFailure& failure, QWidget* parent);

/// A push button named `name` that Return does not press: a sheet's buttons act only when clicked.
QPushButton* sheetButton(const QString& text, const char* name, QWidget* parent);

/// A data label named `name` in caption size, in `tint`.
QLabel* captionLabel(const QString& text, const char* name, QWidget* parent, Icons::Tint tint = Icons::Tint::secondary);

/// One line of text shortened in the middle to the width it gets; the whole text is its tooltip when asked.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(QString text, QWidget* parent = nullptr, Icons::Tint tint = Icons::Tint::plain);
    const QString& text() const { return text_; }
    /// The text as drawn at the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    Icons::Tint tint_;
};

/// A symbol and a text side by side, both in `tint`.
QWidget* symbolLabel(const QString& symbol, Icons::Tint tint, const QString& text, const QFont& font, QWidget* parent);

/// A horizontal rule.
QWidget* divider(QWidget* parent);

/// The scrolled middle of a sheet's page, added to `page` with a divider below it: a content widget named
/// `name` + "Content" (margins 16, `spacing` between its rows) in a scroll area named `name` + "Scroll".
struct ScrolledList {
    QWidget* content;
    QVBoxLayout* layout;
};
ScrolledList addScrolledList(QVBoxLayout* page, QWidget* owner, const QString& name, int spacing);

/// A sheet's footer bar (margins 16, spacing 10) and its summary label, in the callout font at medium weight and
/// named `summaryName`; the caller places the label and the buttons.
struct FooterBar {
    QWidget* bar;
    QHBoxLayout* layout;
    QLabel* summary;
};
FooterBar footerBar(QWidget* owner, const char* summaryName);

} // namespace morvanel
