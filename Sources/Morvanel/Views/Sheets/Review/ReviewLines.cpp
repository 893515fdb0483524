/*
 * Computes where the pieces of a review's lines go, for a given width and font. Each line's
 * layout() returns a ReviewLayout: the pieces with their rectangles, counted from the line's own
 * top left corner, and the height they need. Rows with a column or pieces at the right go through
 * RowBuilder, which collects parts first and places them in finish(); the other lines compute
 * their rectangles directly. Clicks are tied to pieces by an action number, which HeadingLine
 * receives back in act().
 */
#include "Morvanel/Views/Sheets/Review/ReviewLines.h"

#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionButton>

namespace morvanel {
namespace {

// The style is asked at each layout, so the box follows the style in use. The indicator's width
// serves for both sides of a square.
int checkSide() {
    return QApplication::style()->pixelMetric(QStyle::PM_IndicatorWidth);
}

} // namespace

// Only wrapped text is measured; the other fits, and an empty text, take the height of one line.
// The 100000 is just room tall enough not to limit the wrapping. The cap counts line spacings:
// three lines measured at 48 with `maxLines` 2 and a spacing of 16 give 32, and a cap of 0 means
// none.
int textHeight(const QString& text, const QFont& font, int width, TextFit fit, int maxLines) {
    const QFontMetrics metrics(font);
    if (fit != TextFit::wrap || text.isEmpty()) return metrics.height();
    const int height = metrics.boundingRect(QRect(0, 0, std::max(1, width), 100000), Qt::TextWordWrap, text).height();
    return maxLines > 0 ? std::min(height, metrics.lineSpacing() * maxLines) : height;
}

// ---- RowBuilder ----

RowBuilder::RowBuilder(int width, const QFont& font, int gap) : width_(width), font_(font), gap_(gap), rightGap_(gap) {}

// Keeps the box for finish(), so it may be called before or after the texts. A second call
// replaces the first.
void RowBuilder::check(Qt::CheckState state, bool enabled, int action, const QString& accessibleName, bool textsTick) {
    ReviewPiece box;
    box.kind = ReviewPiece::Kind::check;
    box.check = state;
    box.enabled = enabled;
    box.action = action;
    box.accessibleName = accessibleName;
    const int side = checkSide();
    // Centred on a line of the row's base font: with a line of 16 and a box of 13 the top is 1. A
    // box taller than the line starts at 0 rather than above the row.
    box.rect = QRect(0, std::max(0, (QFontMetrics(font_).height() - side) / 2), side, side);
    check_ = box;
    textsTick_ = textsTick;
    checkAction_ = action;
    checkEnabled_ = enabled;
}

// The rectangle is left for finish(), since the column's width depends on pieces that may still be
// added. The reference lets the caller set an action or other fields, but it points into a vector:
// use it before the next text() or symbolText(), which may move the elements.
ReviewPiece& RowBuilder::text(const QString& text, const QFont& font, Icons::Tint tint, TextFit fit, int maxLines,
                              int spacing) {
    ReviewPiece piece;
    piece.kind = ReviewPiece::Kind::text;
    piece.text = text;
    piece.font = font;
    piece.tint = tint;
    piece.elide = fit == TextFit::elide;
    piece.flags = Qt::AlignLeft | Qt::AlignTop | (fit == TextFit::wrap ? Qt::TextWordWrap : 0);
    // The first text drops its spacing, so the column starts at the top of the row.
    column_.push_back({piece, fit, maxLines, column_.empty() ? 0 : spacing, {}});
    return column_.back().piece;
}

void RowBuilder::symbolText(const QString& symbol, Icons::Tint tint, const QString& text, const QFont& font,
                            int spacing) {
    ReviewPiece& piece = this->text(text, font, tint, TextFit::wrap, 0, spacing);
    (void)piece;
    // Attached to the entry just added; finish() draws the tint from that text, so both share one
    // colour.
    column_.back().symbol = symbol;
}

// Only the size counts here; finish() sets the position and overwrites nothing else. As with
// text(), the reference holds until the next call of right().
ReviewPiece& RowBuilder::right(ReviewPiece piece, int width, int height, int spacing) {
    piece.rect = QRect(0, 0, width, height);
    right_.push_back({std::move(piece), right_.empty() ? 0 : spacing});
    return right_.back().piece;
}

// Works from the outside in: the pieces at the right take their full width, then the checkbox, and
// the column gets what is left. The result lists the checkbox first, then the column with its
// symbols, then the pieces at the right.
ReviewLayout RowBuilder::finish() {
    ReviewLayout layout;
    // The pieces at the right, from the right edge.
    int rightWidth = 0;
    for (const Right& r : right_) rightWidth += r.piece.rect.width() + r.spacing;
    // Starting at the left end of the group makes its last piece end at the row's edge. At width
    // 300, pieces of 40 and 60 with a spacing of 8 need 108: they start at 192 and 240.
    int x = width_ - rightWidth;
    const int firstLine = QFontMetrics(column_.empty() ? font_ : column_.front().piece.font).height();
    int height = 0;
    std::vector<ReviewPiece> rights;
    for (Right& r : right_) {
        x += r.spacing;
        // Short pieces sit on the first line of the column.
        const int top = std::max(0, (firstLine - r.piece.rect.height()) / 2);
        r.piece.rect.moveTo(x, top);
        x += r.piece.rect.width();
        // QRect::bottom() is the last row inside the rectangle, one less than top plus height,
        // hence the + 1.
        height = std::max(height, r.piece.rect.bottom() + 1);
        rights.push_back(r.piece);
    }

    int left = 0;
    if (check_) {
        layout.pieces.push_back(*check_);
        left = check_->rect.width() + gap_;
        height = std::max(height, check_->rect.bottom() + 1);
    }
    // At width 300, a box of 13, a gap of 6 and 108 at the right with a gap of 6 leave 167. The
    // minimum of 20 keeps a width to wrap in when the row is too narrow.
    const int columnWidth = std::max(20, width_ - left - rightWidth - (right_.empty() ? 0 : rightGap_));
    int y = 0;
    for (ColumnText& t : column_) {
        y += t.spacing;
        int textLeft = left;
        if (!t.symbol.isEmpty()) {
            ReviewPiece symbol;
            symbol.kind = ReviewPiece::Kind::symbol;
            symbol.symbol = t.symbol;
            symbol.tint = t.piece.tint;
            const int side = QFontMetrics(t.piece.font).height();
            symbol.rect = QRect(left, y, side, side);
            layout.pieces.push_back(symbol);
            // The text begins 6 after its symbol and loses that much width, so its right edge
            // stays in line with the other texts of the column.
            textLeft += side + 6;
        }
        const int h = textHeight(t.piece.text, t.piece.font, columnWidth - (textLeft - left), t.fit, t.maxLines);
        t.piece.rect = QRect(textLeft, y, columnWidth - (textLeft - left), h);
        // An action of -1 marks a text without one of its own. It takes over the checkbox's action
        // and enabled state, so a disabled box disables its texts too, while an action set by the
        // caller stays.
        if (textsTick_ && t.piece.action == -1) {
            t.piece.action = checkAction_;
            t.piece.enabled = checkEnabled_;
        }
        layout.pieces.push_back(t.piece);
        y += h;
    }
    // The tallest of the checkbox, the pieces at the right and the column sets the row's height.
    height = std::max(height, y);
    for (ReviewPiece& r : rights) layout.pieces.push_back(std::move(r));
    layout.height = height;
    return layout;
}

// ---- NoticeLine ----

NoticeLine::NoticeLine(QString symbol, Icons::Tint tint, QString text)
    : symbol_(std::move(symbol)), tint_(tint), text_(std::move(text)) {}

ReviewLayout NoticeLine::layout(int width, const QFont& font) const {
    const QFont callout = SheetFonts::callout(font);
    const int side = QFontMetrics(callout).height();
    // Margins of 10 on both sides and 8 between symbol and text: at width 300 with a symbol of 16
    // the text gets 256, from 34 to 290. The 20 added to the height below is the same margin,
    // above and under the text.
    const int textWidth = std::max(20, width - 20 - side - 8);
    const int height = textHeight(text_, callout, textWidth, TextFit::wrap) + 20;
    ReviewLayout layout;
    layout.height = height;
    ReviewPiece ground;
    ground.kind = ReviewPiece::Kind::ground;
    ground.tint = tint_;
    ground.rect = QRect(0, 0, width, height);
    ReviewPiece symbol;
    symbol.kind = ReviewPiece::Kind::symbol;
    symbol.symbol = symbol_;
    symbol.tint = tint_;
    symbol.rect = QRect(10, 10, side, side);
    ReviewPiece text;
    text.text = text_;
    text.font = callout;
    text.flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    text.rect = QRect(10 + side + 8, 10, textWidth, height - 20);
    layout.pieces = {ground, symbol, text};
    return layout;
}

// ---- HeadingLine ----

HeadingLine::HeadingLine(QString title, std::function<void()> selectAll)
    : title_(std::move(title)), selectAll_(std::move(selectAll)) {}

ReviewLayout HeadingLine::layout(int width, const QFont& font) const {
    RowBuilder row(width, font, 6);
    row.text(title_, SheetFonts::headline(font), Icons::Tint::plain, TextFit::elide);
    if (selectAll_) {
        ReviewPiece button;
        button.kind = ReviewPiece::Kind::button;
        button.text = localized("Select These");
        button.font = SheetFonts::callout(font);
        // act() tests for this number, so the two must change together.
        button.action = 0;
        button.accessibleName = button.text;
        QStyleOptionButton option;
        option.text = button.text;
        option.fontMetrics = QFontMetrics(button.font);
        // No button widget exists, so the style is asked for the size a push button with this text
        // and font would have. The title is shortened to what remains beside it.
        const QSize size = QApplication::style()->sizeFromContents(
            QStyle::CT_PushButton, &option, option.fontMetrics.size(Qt::TextShowMnemonic, button.text), nullptr);
        row.right(button, size.width(), size.height(), 0);
    }
    return row.finish();
}

void HeadingLine::act(int action) {
    // The callback is empty for a heading without the button, and calling it then would throw.
    if (action == 0 && selectAll_) selectAll_();
}

// ---- NoteLine ----

NoteLine::NoteLine(QString text, Icons::Tint tint, bool callout)
    : text_(std::move(text)), tint_(tint), callout_(callout) {}

// With neither checkbox nor pieces at the right, the builder gives the text the whole width, so
// only the wrapping decides the height.
ReviewLayout NoteLine::layout(int width, const QFont& font) const {
    RowBuilder row(width, font, 0);
    row.text(text_, callout_ ? SheetFonts::callout(font) : SheetFonts::caption(font), tint_, TextFit::wrap);
    return row.finish();
}

// ---- EmptyLine ----

EmptyLine::EmptyLine(QString symbol, QString title, QString description)
    : symbol_(std::move(symbol)), title_(std::move(title)), description_(std::move(description)) {}

// Stacks the three pieces from 60 down: the symbol is 40 high and 48 is added, leaving 8 before
// the title. With a title 20 high, the description starts at 136. An empty description still takes
// one line.
ReviewLayout EmptyLine::layout(int width, const QFont& font) const {
    ReviewLayout layout;
    int y = 60;
    ReviewPiece symbol;
    symbol.kind = ReviewPiece::Kind::symbol;
    symbol.symbol = symbol_;
    symbol.tint = Icons::Tint::secondary;
    symbol.rect = QRect((width - 40) / 2, y, 40, 40);
    y += 48;
    ReviewPiece title;
    title.text = title_;
    title.font = SheetFonts::title3(font);
    title.flags = Qt::AlignHCenter | Qt::AlignTop;
    title.rect = QRect(0, y, width, QFontMetrics(title.font).height());
    y += title.rect.height() + 8;
    ReviewPiece description;
    description.text = description_;
    description.font = font;
    description.tint = Icons::Tint::secondary;
    description.flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    description.rect = QRect(0, y, width, textHeight(description_, font, width, TextFit::wrap));
    layout.height = description.rect.bottom() + 1;
    layout.pieces = {symbol, title, description};
    return layout;
}

// ---- GroupLine ----

GroupLine::GroupLine(QString title) : title_(std::move(title)) {}

ReviewLayout GroupLine::layout(int width, const QFont& font) const {
    const QFont headline = SheetFonts::headline(font);
    const int height = QFontMetrics(headline).height();
    ReviewPiece arrow;
    arrow.kind = ReviewPiece::Kind::arrow;
    // Arrow and title carry the same action, so either one discloses the group. GroupLine has no
    // act() of its own; whoever handles kDisclose does the opening.
    arrow.action = ReviewPiece::kDisclose;
    arrow.rect = QRect(0, 0, height, height);
    arrow.accessibleName = title_;
    ReviewPiece text;
    text.text = title_;
    text.font = headline;
    text.action = ReviewPiece::kDisclose;
    // The width ends with the words, so the empty rest of the line does not act as part of the
    // title. With a height of 16 and a title 90 wide at width 300, that is the smaller of 280 and
    // 92.
    text.rect = QRect(height + 4, 0, std::min(width - height - 4, QFontMetrics(headline).horizontalAdvance(title_) + 2),
                      height);
    ReviewLayout layout;
    layout.height = height;
    layout.pieces = {arrow, text};
    return layout;
}

// ---- Notices ----

void addNotices(std::vector<ReviewEntry>& entries, const std::vector<std::string>& runningHosts,
                const std::optional<std::string>& notice) {
    // All open hosts share one notice, their names joined by commas, and it goes in ahead of the
    // session's message.
    if (!runningHosts.empty()) {
        QStringList hosts;
        for (const std::string& host : runningHosts) hosts << QString::fromStdString(host);
        entries.push_back(
            {"runningHostsNotice",
             std::make_shared<NoticeLine>("exclamationmark.triangle.fill", Icons::Tint::orange,
                                          localized("%@ is open: close it before continuing, or it may freeze.",
                                                    {hosts.join(QStringLiteral(", "))}))});
    }
    // Tests whether a message is there, not whether it has text.
    if (notice)
        entries.push_back({"sessionNotice", std::make_shared<NoticeLine>("info.circle.fill", Icons::Tint::blue,
                                                                         QString::fromStdString(*notice))});
}

} // namespace morvanel
