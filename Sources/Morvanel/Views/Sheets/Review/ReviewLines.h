#pragma once

#include "Morvanel/Views/Sheets/Review/ReviewList.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvanel {

/// How a text of a line takes its width.
enum class TextFit {
    line,  ///< one line, as long as it is
    wrap,  ///< as many lines as it needs (at most `maxLines` when given)
    elide, ///< one line, shortened in the middle
};

/// The height `text` takes at `width`.
int textHeight(const QString& text, const QFont& font, int width, TextFit fit, int maxLines = 0);

/// Lays out a row: a checkbox at the left, a column of texts beside it, and pieces at the right (chips, sizes,
/// badges, buttons), all from the top.
class RowBuilder {
public:
    /// `gap` lies between the checkbox, the column and the pieces at the right.
    RowBuilder(int width, const QFont& font, int gap);

    /// The checkbox; a click on the column's texts works it too when `textsTick`.
    void check(Qt::CheckState state, bool enabled, int action, const QString& accessibleName, bool textsTick = true);
    /// A line of the column, `spacing` below the one before.
    ReviewPiece& text(const QString& text, const QFont& font, Icons::Tint tint, TextFit fit, int maxLines = 0,
                      int spacing = 1);
    /// A symbol before the column's next text (an icon of a warning line).
    void symbolText(const QString& symbol, Icons::Tint tint, const QString& text, const QFont& font, int spacing);
    /// A piece at the right, after the ones added before, `width` by `height`, `spacing` after the one before.
    ReviewPiece& right(ReviewPiece piece, int width, int height, int spacing);
    /// Room kept between the column and the pieces at the right.
    void minimumGap(int gap) { rightGap_ = gap; }

    ReviewLayout finish();

private:
    int width_;
    QFont font_;
    int gap_;
    int rightGap_;
    bool textsTick_ = false;
    int checkAction_ = -1;
    bool checkEnabled_ = false;
    std::optional<ReviewPiece> check_;
    struct ColumnText {
        ReviewPiece piece;
        TextFit fit;
        int maxLines;
        int spacing;
        QString symbol;
    };
    std::vector<ColumnText> column_;
    struct Right {
        ReviewPiece piece;
        int spacing;
    };
    std::vector<Right> right_;
};

/// A tinted notice with its symbol, its text wrapping.
class NoticeLine : public ReviewLine {
public:
    NoticeLine(QString symbol, Icons::Tint tint, QString text);
    ReviewLayout layout(int width, const QFont& font) const override;
    QString accessibleText() const override { return text_; }
    const QString& text() const { return text_; }

private:
    QString symbol_;
    Icons::Tint tint_;
    QString text_;
};

/// The heading of a group of rows in the headline font, with "Select These" at the right when it has an action.
class HeadingLine : public ReviewLine {
public:
    HeadingLine(QString title, std::function<void()> selectAll = {});
    ReviewLayout layout(int width, const QFont& font) const override;
    void act(int action) override;
    QString accessibleText() const override { return title_; }
    const QString& title() const { return title_; }
    bool hasSelectAll() const { return static_cast<bool>(selectAll_); }

private:
    QString title_;
    std::function<void()> selectAll_;
};

/// A text that wraps: a group's note, an explanation, a hint.
class NoteLine : public ReviewLine {
public:
    /// `callout`: a point below the body size, else the caption size.
    NoteLine(QString text, Icons::Tint tint, bool callout = false);
    ReviewLayout layout(int width, const QFont& font) const override;
    QString accessibleText() const override { return text_; }
    const QString& text() const { return text_; }

private:
    QString text_;
    Icons::Tint tint_;
    bool callout_;
};

/// A review with nothing in it: a symbol, a title and why.
class EmptyLine : public ReviewLine {
public:
    EmptyLine(QString symbol, QString title, QString description);
    ReviewLayout layout(int width, const QFont& font) const override;
    QString accessibleText() const override { return title_ + QStringLiteral(". ") + description_; }
    const QString& title() const { return title_; }
    const QString& description() const { return description_; }

private:
    QString symbol_;
    QString title_;
    QString description_;
};

/// The heading of a group that opens and closes, in the headline font after its disclosure triangle.
class GroupLine : public ReviewLine {
public:
    explicit GroupLine(QString title);
    ReviewLayout layout(int width, const QFont& font) const override;
    QString accessibleText() const override { return title_; }
    const QString& title() const { return title_; }

private:
    QString title_;
};

/// The notices at the top of every review: the DAWs that are open ("runningHostsNotice", orange), then the
/// session's own message ("sessionNotice", blue).
void addNotices(std::vector<ReviewEntry>& entries, const std::vector<std::string>& runningHosts,
                const std::optional<std::string>& notice);

} // namespace morvanel
