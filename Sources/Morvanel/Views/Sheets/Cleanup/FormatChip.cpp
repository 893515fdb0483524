#include "Morvanel/Views/Sheets/Cleanup/FormatChip.h"

#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Support/Icons.h"

#include <QPainter>
#include <QPainterPath>

namespace morvanel {
namespace {

constexpr qreal kPadX = 5;
constexpr qreal kPadY = 1.5;
constexpr qreal kRadius = 4;
constexpr qreal kFill = 0.14;

QFont chipFont(const QFont& base) {
    QFont font(base);
    font.setPointSizeF(10);
    font.setWeight(QFont::DemiBold);
    return font;
}

QString formatLabel(const PluginInstance& instance) {
    return QString::fromStdString(label(instance.format));
}

} // namespace

FormatChip::FormatChip(PluginInstance instance, bool isRemoved, CleanupSession& session, QWidget* parent)
    : QAbstractButton(parent), instance_(std::move(instance)), isRemoved_(isRemoved), session_(session) {
    setObjectName("formatChip");
    setProperty("path", QString::fromStdString(instance_.path));
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The state is read again: the click may come just after a test began or a batch started.
        sync();
        if (isClickable() && isEnabled()) session_.store().probe(instance_);
    });
    sync();
}

void FormatChip::sync() {
    state_ = session_.testState(instance_);
    const bool clickable = isClickable();
    setEnabled(clickable && state_.is != TestState::Case::testing && !session_.batch());
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setToolTip(tooltip(instance_, isRemoved_, state_));
    setAccessibleName(formatLabel(instance_) + QLatin1Char(' ') +
                      (isRemoved_ ? localized("to remove") : localized("stays")) + QStringLiteral(", ") +
                      status(state_));
    updateGeometry();
    update();
}

bool FormatChip::isClickable() const {
    return state_.is != TestState::Case::refused;
}

Icons::Tint FormatChip::tint() const {
    if (isRemoved_) return Icons::Tint::red;
    if (state_.is == TestState::Case::failed) return Icons::Tint::orange;
    return Icons::Tint::green;
}

QString FormatChip::symbol() const {
    switch (state_.is) {
    case TestState::Case::failed: return QStringLiteral("xmark");
    case TestState::Case::testing: return QStringLiteral("hourglass");
    case TestState::Case::opens: return QStringLiteral("checkmark");
    case TestState::Case::untested:
    case TestState::Case::refused: return {};
    }
    return {};
}

QString FormatChip::status(const TestState& state) {
    switch (state.is) {
    case TestState::Case::refused: return QString::fromStdString(state.text);
    case TestState::Case::failed: return localized("%@: click to test it again", {state.text});
    case TestState::Case::untested: return localized("not tested yet: click to open it");
    case TestState::Case::testing: return localized("test in progress");
    case TestState::Case::opens: return localized("opens: click to test it again");
    }
    return {};
}

QString FormatChip::tooltip(const PluginInstance& instance, bool isRemoved, const TestState& state) {
    const QStringList parts{
        isRemoved ? localized("To remove") : localized("Stays"),
        instance.version ? QString::fromStdString(*instance.version) : localized("unknown version"),
        QString::fromStdString(label(instance.archClass)),
        status(state),
    };
    return parts.join(QStringLiteral(" · "));
}

QSize FormatChip::sizeHint() const {
    const QFontMetricsF metrics(chipFont(font()));
    qreal width = metrics.horizontalAdvance(formatLabel(instance_)) + 2 * kPadX;
    if (!symbol().isEmpty()) width += metrics.height() * 0.8 + metrics.horizontalAdvance(QLatin1Char(' '));
    return QSizeF(width, metrics.height() + 2 * kPadY).toSize() + QSize(1, 0);
}

bool FormatChip::hitButton(const QPoint& pos) const {
    return isClickable() && rect().contains(pos);
}

void FormatChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A chip that waits for its test or a batch is drawn faded; a refused one keeps its colour, it is no button.
    if (isClickable() && !isEnabled()) painter.setOpacity(0.55);
    const QColor color = Icons::color(tint(), palette());
    QColor ground = color;
    ground.setAlphaF(kFill);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(path, ground);
    if (hasFocus()) {
        painter.setPen(QPen(color, 1));
        painter.drawPath(path);
    }

    QFont font = chipFont(this->font());
    font.setStrikeOut(isRemoved_);
    painter.setFont(font);
    painter.setPen(color);
    const QFontMetricsF metrics(font);
    qreal x = kPadX;
    if (const QString name = symbol(); !name.isEmpty()) {
        const int side = qRound(metrics.height() * 0.8);
        const QPixmap mark = Icons::pixmap(name, color, side, devicePixelRatioF());
        painter.drawPixmap(QPointF(x, (height() - side) / 2.0), mark);
        x += side + metrics.horizontalAdvance(QLatin1Char(' '));
    }
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, formatLabel(instance_));
}

} // namespace morvanel
