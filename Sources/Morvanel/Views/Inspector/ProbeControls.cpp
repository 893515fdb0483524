/*
 * Lets the user start a test of one plug-in file and follow it, through a clickable badge, a
 * status line and a button. They do not talk to each other: a click asks the store to probe, the
 * store announces changes to its running tests and its results, and each control then reads the
 * store again in its own refresh. Running tests are looked up by the file's path. The spinner
 * animates itself for as long as it is visible.
 */
#include "Morvanel/Views/Inspector/ProbeControls.h"

#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Badges/Badges.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "Morvanel/Views/Support/FocusParking.h"
#include "Morvanel/Views/Support/PlainText.h"
#include "MorvanelCore/Testing/Testability.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

namespace morvanel {
namespace {

// Gives nothing when no test of this path is running, which callers use to tell a running test
// from a finished or absent one.
std::optional<ProbePhase> phaseOf(const LibraryStore& store, const std::string& path) {
    const auto found = store.activeProbes().find(path);
    if (found == store.activeProbes().end()) return std::nullopt;
    return found->second;
}

/// The badge's button: its children are the label, its ground shows only while it is pressed or hovered.
class BadgeButton final : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    // At rest nothing is drawn and the children appear on the plain background. Pressing gives the
    // stronger ground, 14 % against 6 %; keyboard focus counts like hovering, so the button can be
    // found without a mouse.
    void paintEvent(QPaintEvent*) override {
        if (!isDown() && !underMouse() && !hasFocus()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor ground = palette().color(QPalette::WindowText);
        ground.setAlphaF(isDown() ? 0.14 : 0.06);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(shape, ground);
    }
    // The ground depends on underMouse(), so entering and leaving must each ask for a repaint.
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }
};

} // namespace

// Translates the tint used by the status models into the one the icons take. The last return
// serves just values outside the enumerators.
Icons::Tint iconTint(Tint tint) {
    switch (tint) {
    case Tint::secondary: return Icons::Tint::secondary;
    case Tint::blue: return Icons::Tint::blue;
    case Tint::green: return Icons::Tint::green;
    case Tint::orange: return Icons::Tint::orange;
    case Tint::red: return Icons::Tint::red;
    }
    return Icons::Tint::plain;
}

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setObjectName("spinner");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Spinner::sizeHint() const {
    const int side = QFontMetrics(font()).height() - 2;
    return {side, side};
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke grows with the size but stays at least 1.5 wide: a spinner 14 wide gets 14 / 7 =
    // 2. The circle is inset by that much so that the stroke is not cut at the edges.
    const qreal pen = std::max(1.5, width() / 7.0);
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor faint = Icons::color(Icons::Tint::secondary, palette());
    faint.setAlphaF(0.3);
    painter.setPen(QPen(faint, pen));
    painter.drawEllipse(box);
    painter.setPen(QPen(Icons::color(Icons::Tint::secondary, palette()), pen, Qt::SolidLine, Qt::RoundCap));
    // QPainter measures angles in sixteenths of a degree, counterclockwise. The minus sign makes
    // the arc run clockwise as `angle_` grows: at 30 it starts at -480. The arc spans 100 degrees
    // over the faint full circle.
    painter.drawArc(box, -angle_ * 16, 100 * 16);
}

void Spinner::timerEvent(QTimerEvent*) {
    // Twelve steps of 30 degrees make a turn, about one second at 80 ms each; the remainder keeps
    // the angle from 0 to 330.
    angle_ = (angle_ + 30) % 360;
    update();
}

void Spinner::showEvent(QShowEvent*) {
    // 0 stands for no timer. The check prevents a second timer, whose start would overwrite the id
    // needed to stop the first.
    if (!timer_) timer_ = startTimer(80);
}

// Stops the ticking while nothing can be seen; showEvent() starts it again from the angle reached.
void Spinner::hideEvent(QHideEvent*) {
    if (timer_) killTimer(timer_);
    timer_ = 0;
}

ProbeBadgeView::ProbeBadgeView(LibraryStore& store, PluginInstance instance, QWidget* parent)
    : QWidget(parent), store_(store), instance_(std::move(instance)) {
    setObjectName("probeBadge");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (const auto refusal = probeRefusal(instance_, store_.machine())) {
        // A file that cannot be tested here: the badge alone, which says why.
        auto* badge = new FormatBadge(instance_.format, this);
        setPlainToolTip(badge, QString::fromStdString(*refusal));
        setToolTip(badge->toolTip());
        outer->addWidget(badge);
        // Leaves before the symbol and spinner exist and before any signal is connected, so
        // refresh(), which uses both, does not run for a refused file.
        return;
    }
    button_ = new BadgeButton(this);
    button_->setObjectName("probeBadgeButton");
    button_->setCursor(Qt::PointingHandCursor);
    button_->setToolTip(localized("Open the plugin to check that it works"));
    button_->setAccessibleName(localized("Test %@", {label(instance_.format)}));
    auto* row = new QHBoxLayout(button_);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(4);
    auto* badge = new FormatBadge(instance_.format, button_);
    row->addWidget(badge, 0, Qt::AlignVCenter);
    symbol_ = new QLabel(button_);
    symbol_->setObjectName("probeStatusSymbol");
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    spinner_ = new Spinner(button_);
    spinner_->setFont(SheetFonts::caption(font()));
    spinner_->hide();
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    // Lets clicks and hovering pass through the children to the button beneath; otherwise the
    // label would take them.
    for (QWidget* child :
         {static_cast<QWidget*>(badge), static_cast<QWidget*>(symbol_), static_cast<QWidget*>(spinner_)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    outer->addWidget(button_);
    // The store starts nothing while a test of the path runs.
    connect(button_, &QAbstractButton::clicked, this, [this] { store_.probe(instance_); });
    connect(&store_, &LibraryStore::activeProbesChanged, this, &ProbeBadgeView::refresh);
    connect(&store_, &LibraryStore::probeResultsChanged, this, &ProbeBadgeView::refresh);
    refresh();
}

// Combines the running phase, if there is one, with the store's result for this instance. Spinner
// and symbol exclude each other, so the badge shows one of the two at a time.
void ProbeBadgeView::refresh() {
    status_ = ProbeBadge::status(phaseOf(store_, instance_.path), store_.probeResult(instance_));
    spinner_->setVisible(status_.spinning);
    symbol_->setVisible(!status_.spinning);
    if (!status_.spinning) {
        const int side = QFontMetrics(SheetFonts::caption(font())).height();
        symbol_->setPixmap(
            Icons::pixmap(status_.symbol, Icons::color(iconTint(status_.tint), palette()), side, devicePixelRatioF()));
    }
    // Records the symbol's id, which cannot be read back from the pixmap. It is updated even while
    // the spinner hides the symbol.
    symbol_->setProperty("symbol", status_.symbol);
}

ProbeStatusLineView::ProbeStatusLineView(LibraryStore& store, PluginInstance instance, QWidget* parent)
    : QWidget(parent), store_(store), instance_(std::move(instance)) {
    setObjectName("probeStatusLine");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    symbol_ = new QLabel(this);
    symbol_->setObjectName("statusSymbol");
    row->addWidget(symbol_, 0, Qt::AlignTop);
    text_ = new QLabel(this);
    text_->setObjectName("statusText");
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setFont(SheetFonts::caption(font()));
    // The text takes the width it is given and wraps there, so a long message does not widen the
    // card.
    text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(text_, 1);
    connect(&store_, &LibraryStore::activeProbesChanged, this, &ProbeStatusLineView::refresh);
    connect(&store_, &LibraryStore::probeResultsChanged, this, &ProbeStatusLineView::refresh);
    refresh();
}

// Empty while the line is hidden for want of anything to say.
QString ProbeStatusLineView::text() const {
    return line_ ? line_->text : QString();
}

void ProbeStatusLineView::refresh() {
    // Two lookups feed the line: the result map by path alone, and probeResult() with the whole
    // instance. They are passed on separately, and ProbeStatusLine::line() decides what to show.
    const auto live = store_.probeResults().find(instance_.path);
    line_ = ProbeStatusLine::line(phaseOf(store_, instance_.path),
                                  live == store_.probeResults().end() ? std::nullopt
                                                                      : std::optional<ProbeResult>(live->second),
                                  store_.probeResult(instance_));
    setVisible(line_.has_value());
    // Without a line there is no text, tint or symbol to read; the old contents remain but are
    // hidden.
    if (!line_) return;
    const QColor color = Icons::color(iconTint(line_->tint), palette());
    QPalette tinted = text_->palette();
    tinted.setColor(QPalette::WindowText, color);
    text_->setPalette(tinted);
    text_->setText(line_->text);
    // Sizes the symbol to the text's line height, so it sits level with the first line.
    const QFontMetrics metrics(text_->font());
    symbol_->setPixmap(Icons::pixmap(line_->symbol, color, metrics.height(), devicePixelRatioF()));
    symbol_->setProperty("symbol", line_->symbol);
}

// `parking` is kept for refresh(), which passes it on whenever the button is enabled or disabled.
ProbeButton::ProbeButton(LibraryStore& store, PluginInstance instance, QWidget* parking, QWidget* parent)
    : QPushButton(parent), store_(store), instance_(std::move(instance)), parking_(parking) {
    setObjectName("probeButton");
    setIcon(Icons::icon("play"));
    setToolTip(localized("Open the plugin to check that it works"));
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { store_.probe(instance_); });
    connect(&store_, &LibraryStore::activeProbesChanged, this, &ProbeButton::refresh);
    connect(&store_, &LibraryStore::probeResultsChanged, this, &ProbeButton::refresh);
    refresh();
}

void ProbeButton::refresh() {
    // The wording depends on whether the store has a result for this instance, not on whether that
    // result was good.
    setText(store_.probeResult(instance_) ? localized("Test Again") : localized("Open to Test"));
    // Disabled while a test of this path runs, whichever control started it. Qt moves the focus on
    // from a focused widget that gets disabled, so this goes through the helper with the parking
    // widget instead of a bare setEnabled().
    setEnabledKeepingFocus(this, !store_.activeProbes().count(instance_.path), parking_);
}

} // namespace morvanel
