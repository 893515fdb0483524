/*
 * Works out how a plug-in file's chip looks and reads, and offers it both as a piece of a painted
 * row and as a button of its own. A ChipFace is a snapshot of the file, its fate and the session's
 * test state; tint, symbol, texts and size are derived from it. FormatChip takes a new snapshot in
 * sync() and paints through the same piece as the rows, so both forms look alike. A click asks the
 * session's store to test the file.
 */
#include "Morvanel/Views/Sheets/Cleanup/FormatChip.h"

#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Support/PlainText.h"

#include <QHashFunctions>
#include <QPainter>

namespace morvanel {
namespace {

constexpr qreal kPadX = 5;
constexpr qreal kPadY = 1.5;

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

// ---- ChipFace ----

ChipFace ChipFace::of(const PluginInstance& instance, bool isRemoved, const CleanupSession& session) {
    // Copies the test state and whether a batch is running at this moment. The face does not
    // follow the session afterwards, so take a new one before acting on it.
    return ChipFace{instance, isRemoved, session.testState(instance), session.batch().has_value()};
}

// Removal comes before the test result: a file that goes is red even if its test failed, and
// orange marks a failure only among the kept files. A kept file that is untested, in test or
// refused is green too.
Icons::Tint ChipFace::tint() const {
    if (isRemoved) return Icons::Tint::red;
    if (state.is == TestState::Case::failed) return Icons::Tint::orange;
    return Icons::Tint::green;
}

QString ChipFace::symbol() const {
    switch (state.is) {
    case TestState::Case::failed: return QStringLiteral("xmark");
    case TestState::Case::testing: return QStringLiteral("hourglass");
    case TestState::Case::opens: return QStringLiteral("checkmark");
    case TestState::Case::untested:
    case TestState::Case::refused: return {};
    }
    return {};
}

// Hashes what the chip shows rather than the raw state, so a change that alters neither look nor
// tooltip need not count as one.
std::size_t ChipFace::stateKey() const {
    return qHashMulti(0, static_cast<int>(tint()), symbol(), isEnabled(), toolTip());
}

QString ChipFace::accessibleName() const {
    return formatLabel(instance) + QLatin1Char(' ') + (isRemoved ? localized("to remove") : localized("stays")) +
           QStringLiteral(", ") + status(state);
}

ReviewPiece ChipFace::piece(const QFont& base, int action) const {
    ReviewPiece piece;
    piece.kind = ReviewPiece::Kind::chip;
    piece.text = formatLabel(instance);
    piece.font = chipFont(base);
    piece.tint = tint();
    piece.symbol = symbol();
    piece.struck = isRemoved;
    piece.enabled = isEnabled();
    // -1 marks a piece that answers no click, whatever number the caller asked for.
    piece.action = isClickable() ? action : -1;
    piece.toolTip = toolTip();
    piece.accessibleName = accessibleName();
    const QFontMetricsF metrics(piece.font);
    qreal width = metrics.horizontalAdvance(piece.text) + 2 * kPadX;
    // Room for the symbol is added only when there is one, so a chip grows when its test starts or
    // ends with a symbol. The share of the font height stands for the symbol, the space for the
    // gap before the text.
    if (!piece.symbol.isEmpty()) width += metrics.height() * 0.8 + metrics.horizontalAdvance(QLatin1Char(' '));
    // toSize() rounds to the nearest pixel and could cut the text short; the extra pixel makes up
    // for it. A text 30 wide in a font 12 high with a space of 3 gives 30 + 10 + 9.6 + 3 = 52.6,
    // rounded to 53, then 54; the height is 12 + 3 = 15.
    piece.rect = QRect(QPoint(0, 0), QSizeF(width, metrics.height() + 2 * kPadY).toSize() + QSize(1, 0));
    return piece;
}

// Refused and failed states carry their own text. Only the failed, untested and opens texts invite
// a click; a refusal stands as it is.
QString ChipFace::status(const TestState& state) {
    switch (state.is) {
    case TestState::Case::refused: return QString::fromStdString(state.text);
    case TestState::Case::failed: return localized("%@: click to test it again", {state.text});
    case TestState::Case::untested: return localized("not tested yet: click to open it");
    case TestState::Case::testing: return localized("test in progress");
    case TestState::Case::opens: return localized("opens: click to test it again");
    }
    return {};
}

QString ChipFace::tooltip(const PluginInstance& instance, bool isRemoved, const TestState& state) {
    const QStringList parts{
        isRemoved ? localized("To remove") : localized("Stays"),
        instance.version ? QString::fromStdString(*instance.version) : localized("unknown version"),
        QString::fromStdString(label(instance.archClass)),
        status(state),
    };
    return parts.join(QStringLiteral(" · "));
}

// ---- FormatChip ----

FormatChip::FormatChip(PluginInstance instance, bool isRemoved, CleanupSession& session, QWidget* parent)
    : QAbstractButton(parent), session_(session) {
    face_.instance = std::move(instance);
    face_.isRemoved = isRemoved;
    setObjectName("formatChip");
    setProperty("path", QString::fromStdString(face_.instance.path));
    // Tab reaches the chip, but a mouse click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The state is read again: the click may come just after a test began or a batch started.
        sync();
        if (face_.isEnabled()) session_.store().probe(face_.instance);
    });
    // Fills in the test state and batch flag, which the face lacks until now, and sets up the look
    // that depends on them.
    sync();
}

void FormatChip::sync() {
    // The new face is complete before it is assigned, so building it from the old face's own
    // instance is fine.
    face_ = ChipFace::of(face_.instance, face_.isRemoved, session_);
    setEnabled(face_.isEnabled());
    setCursor(face_.isClickable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setPlainToolTip(this, face_.toolTip());
    setAccessibleName(face_.accessibleName());
    // The symbol may have come or gone, which changes sizeHint(); without this call the layout
    // would keep the old width.
    updateGeometry();
    update();
}

// Only the size is used, so the action number passed here has no meaning.
QSize FormatChip::sizeHint() const {
    return face_.piece(font(), 0).rect.size();
}

// Concerns the mouse only: a key press on the focused button does not pass through here, and the
// clicked handler checks the state for both.
bool FormatChip::hitButton(const QPoint& pos) const {
    return face_.isClickable() && rect().contains(pos);
}

void FormatChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ReviewPiece piece = face_.piece(font(), 0);
    // The piece comes with its preferred size, so the widget's real area replaces it. The enabled
    // flag is the widget's own, which is also false while a parent is disabled.
    piece.rect = rect();
    piece.enabled = isEnabled();
    ReviewDelegate::paintPiece(painter, piece, this, hasFocus());
}

} // namespace morvanel
