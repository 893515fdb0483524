/*
 * Supplies the fonts and small widgets from which the sheets are put together. The factories
 * create their widgets under the parent or owner passed in, so Qt's widget tree owns what they
 * return, and several set an object name by which a part can be looked up. Caption and footer
 * fonts are derived through sized() from the font of that parent, so they follow it instead of
 * being fixed. addScrolledList() and footerBar() also hand back the inner layout, which the caller
 * fills.
 */
#include "Morvanel/Views/Sheets/SheetWidgets.h"

#include "MorvanelCore/Removal/OperationFailure.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace morvanel {
namespace {

// The floor of 6 keeps the size positive and readable: from a base of 8 points, caption2() asks
// for 5 and gets 6. A base font sized in pixels reports -1 points, so each style used here then
// ends at 6.
QFont sized(const QFont& base, qreal delta, QFont::Weight weight) {
    QFont font(base);
    font.setPointSizeF(std::max<qreal>(6, base.pointSizeF() + delta));
    font.setWeight(weight);
    return font;
}

} // namespace

QFont SheetFonts::title2(const QFont& base) {
    return sized(base, 6, QFont::DemiBold);
}
QFont SheetFonts::title3(const QFont& base) {
    return sized(base, 4, QFont::DemiBold);
}
QFont SheetFonts::headline(const QFont& base) {
    return sized(base, 0, QFont::Bold);
}
QFont SheetFonts::callout(const QFont& base) {
    return sized(base, -1, QFont::Normal);
}
QFont SheetFonts::caption(const QFont& base) {
    return sized(base, -2, QFont::Normal);
}
QFont SheetFonts::caption2(const QFont& base) {
    return sized(base, -3, QFont::Normal);
}

void clearRows(QLayout* layout) {
    // takeAt() hands the item over to the caller and returns null once the layout is empty, which
    // ends the loop. A layout item doesn't own its widget, so the two are disposed of separately.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

QWidget* failureEntry(const OperationFailure& failure, QWidget* parent) {
    auto* entry = new QWidget(parent);
    entry->setObjectName("failure");
    auto* column = new QVBoxLayout(entry);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    QLabel* path = plainLabel(QString::fromStdString(failure.path), entry);
    path->setObjectName("failurePath");
    // The fonts are read from parent, so it must not be null.
    path->setFont(SheetFonts::caption(parent->font()));
    path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    path->setWordWrap(true);
    QLabel* message = plainLabel(QString::fromStdString(failure.message), entry, Icons::Tint::red);
    message->setObjectName("failureMessage");
    message->setFont(SheetFonts::caption(parent->font()));
    message->setWordWrap(true);
    column->addWidget(path);
    column->addWidget(message);
    return entry;
}

QPushButton* sheetButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // A push button inside a QDialog turns auto-default on by itself, so it has to be switched off
    // explicitly.
    button->setAutoDefault(false);
    return button;
}

QLabel* captionLabel(const QString& text, const char* name, QWidget* parent, Icons::Tint tint) {
    QLabel* label = plainLabel(text, parent, tint);
    label->setObjectName(name);
    label->setFont(SheetFonts::caption(parent->font()));
    return label;
}

ElidedLabel::ElidedLabel(QString text, QWidget* parent, Icons::Tint tint)
    : QWidget(parent), text_(std::move(text)), tint_(tint) {
    // The ignored width lets a layout squeeze the label below its full text instead of growing to
    // fit it; the fixed height holds it to one line.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString ElidedLabel::shownText() const {
    // Worked out from the current width on each call, so a resize leaves no stored copy to update.
    // Text that fits comes back unchanged.
    return fontMetrics().elidedText(text_, Qt::ElideMiddle, width());
}

QSize ElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is looked up at each paint, so a changed palette shows with the next one.
    painter.setPen(Icons::color(tint_, palette()));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

QWidget* symbolLabel(const QString& symbol, Icons::Tint tint, const QString& text, const QFont& font, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* label = plainLabel(text, box, tint);
    label->setObjectName("symbolText");
    label->setFont(font);
    // The icon is as high as a line in the text's font, so both scale together.
    const int size = QFontMetrics(font).height();
    auto* icon = new QLabel(box);
    icon->setPixmap(Icons::pixmap(symbol, Icons::color(tint, box->palette()), size, box->devicePixelRatioF()));
    layout->addWidget(icon);
    layout->addWidget(label, 1);
    return box;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

ScrolledList addScrolledList(QVBoxLayout* page, QWidget* owner, const QString& name, int spacing) {
    auto* scroll = new QScrollArea(owner);
    scroll->setObjectName(name + "Scroll");
    // The content takes the viewport's width, so rows have to wrap or shorten to fit; there is no
    // horizontal scroll bar to reach the rest.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setObjectName(name + "Content");
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(spacing);
    // QScrollArea needs the layout to be on the content before this call, or the content stays
    // invisible.
    scroll->setWidget(content);
    page->addWidget(scroll, 1);
    page->addWidget(divider(owner));
    return {content, layout};
}

FooterBar footerBar(QWidget* owner, const char* summaryName) {
    auto* bar = new QWidget(owner);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    QLabel* summary = plainLabel({}, bar);
    summary->setObjectName(summaryName);
    QFont font = SheetFonts::callout(owner->font());
    // callout() sets normal weight, so the medium weight has to come after it.
    font.setWeight(QFont::Medium);
    summary->setFont(font);
    // Neither the bar nor the label is in a layout yet: the caller adds the bar to its page and
    // the label to the bar.
    return {bar, layout, summary};
}

} // namespace morvanel
