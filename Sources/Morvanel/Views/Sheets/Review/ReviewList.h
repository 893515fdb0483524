#pragma once

#include "Morvanel/Views/Support/Icons.h"
#include "MorvanelCore/Model/PluginFormat.h"

#include <QAbstractItemModel>
#include <QFont>
#include <QPointer>
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QVBoxLayout;

namespace morvanel {

/// One drawn piece of a review line, laid out for a width: where it is, how it looks and what a click does.
struct ReviewPiece {
    enum class Kind {
        text,        ///< `text` in `font` and `tint`; wrapped or shortened in the middle (`elide`)
        check,       ///< a checkbox in state `check`
        chip,        ///< a format chip: `text` after `symbol`, in `tint`, struck through when `struck`
        badge,       ///< `text` on a grey capsule
        formatBadge, ///< the badge of `format`
        button,      ///< a push button labelled `text`
        iconButton,  ///< a flat button showing `symbol`
        symbol,      ///< `symbol` in `tint`
        arrow,       ///< a disclosure triangle, down when `check` is checked
        ground,      ///< a rounded ground lightly tinted with `tint`
        progress,    ///< where the list shows its indeterminate progress widget (the line is `busy()`)
    };
    /// The action of a disclosure arrow: the list opens or closes the group itself.
    static constexpr int kDisclose = -2;

    Kind kind = Kind::text;
    QRect rect;
    QString text;
    QFont font;
    Icons::Tint tint = Icons::Tint::plain;
    int flags = Qt::AlignLeft | Qt::AlignTop; ///< alignment, and Qt::TextWordWrap for wrapped text
    bool elide = false;
    QString symbol;
    Qt::CheckState check = Qt::Unchecked;
    bool enabled = true;
    bool struck = false;
    int action = -1; ///< what a click on the piece does, for `ReviewLine::act`; -1 for nothing
    QString toolTip;
    QString accessibleName;
    PluginFormat format = PluginFormat::vst3;
};

/// A line laid out: its height and its pieces, placed from the line's top left corner.
struct ReviewLayout {
    int height = 0;
    std::vector<ReviewPiece> pieces;
};

/// One line of a review list: a notice, a group's heading, a note, a row. A line is made the first time the list
/// needs it and is kept while what it shows stays, so that a change of the filter only picks other lines; its
/// state (checkbox, chips) is read from the session each time it is laid out, which happens only for the lines
/// on screen.
class ReviewLine {
public:
    virtual ~ReviewLine() = default;
    /// The line at `width`, its texts in `font` and sizes relative to it.
    virtual ReviewLayout layout(int width, const QFont& font) const = 0;
    /// A click, or Return or Space, on a piece whose action is `action`.
    virtual void act(int action) { (void)action; }
    /// What a screen reader reads for the line.
    virtual QString accessibleText() const = 0;
    /// The state of the line's checkbox, for one that has one.
    virtual std::optional<Qt::CheckState> checkState() const { return std::nullopt; }
    /// Whether the line shows work under way: the list puts its progress widget on the line's `progress` piece.
    virtual bool busy() const { return false; }

    /// A digest of the state the line's layout reads from outside (checkbox, chips, warnings), so that the list
    /// can tell which lines on screen changed; 0 for a line that shows only what it was made with.
    virtual std::size_t stateKey() const { return 0; }

    /// How many times the line was laid out (to see what a list did).
    int layouts() const { return layouts_; }
    ReviewLayout laidOut(int width, const QFont& font) const {
        ++layouts_;
        return layout(width, font);
    }
    /// Laid out for the list to measure its height: the state measured is remembered.
    ReviewLayout measured(int width, const QFont& font) const {
        measuredKey_ = stateKey();
        return laidOut(width, font);
    }
    /// Whether the state changed since the line was last measured; false for a line never measured.
    bool outdated() const { return measuredKey_ && *measuredKey_ != stateKey(); }

private:
    mutable int layouts_ = 0;
    mutable std::optional<std::size_t> measuredKey_;
};

/// An entry of a review list: a line made now, or one the list's maker makes when it is first needed (from `key`
/// and `item`), and the rows of a group that opens and closes.
struct ReviewEntry {
    std::string key;                   ///< a group's or notice's name, or a row's identity
    std::shared_ptr<ReviewLine> line;  ///< made now; else made by the maker
    std::size_t item = 0;              ///< for the maker: which row of the page's data
    std::vector<ReviewEntry> children; ///< a group's rows
    bool expanded = false;             ///< a group's rows show
    int spacing = -1;                  ///< the space below the line; -1 for the list's own
    int rowsTop = 0;                   ///< a group's: space above its rows when open, beyond the line's spacing
};

/// The model of a review list: two levels of entries, their lines made on demand.
class ReviewModel : public QAbstractItemModel {
    Q_OBJECT
public:
    using Maker = std::function<std::shared_ptr<ReviewLine>(const ReviewEntry&)>;
    explicit ReviewModel(QObject* parent = nullptr);

    void setMaker(Maker maker) { maker_ = std::move(maker); }
    /// Replaces every entry: one reset, whatever their number.
    void setEntries(std::vector<ReviewEntry> entries);
    /// Brings the entries to `entries` row by row: entries whose key went are removed, new ones inserted, and
    /// those that stay keep their place, their line and their group's state; a line that changed (another line
    /// given, or the maker making another) is announced as changed.
    void updateEntries(std::vector<ReviewEntry> entries);
    /// Announces that the line at `index` shows something else.
    void lineChanged(const QModelIndex& index);
    const std::vector<ReviewEntry>& entries() const { return entries_; }
    const ReviewEntry* entry(const QModelIndex& index) const;
    /// The entry's line, made now when it was not yet.
    ReviewLine* line(const QModelIndex& index) const;
    /// The index of the entry named `key`, at either level.
    QModelIndex find(const std::string& key) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    /// Merges `fresh` into the rows under `parent` (`level`); `ids` are the top level's group ids.
    void merge(const QModelIndex& parent, std::vector<ReviewEntry>& level, std::vector<ReviewEntry> fresh,
               std::vector<quintptr>* ids);
    /// The top-level row of the group whose rows carry `id`; -1 when it is gone.
    int rowOf(quintptr id) const;

    Maker maker_;
    std::vector<ReviewEntry> entries_;
    /// One per top-level entry: the id that the indexes of its rows carry, stable while it stays.
    std::vector<quintptr> ids_;
    quintptr nextId_ = 1;
    mutable std::unordered_map<quintptr, int> rows_; ///< id to top-level row, made again after a change
    mutable bool rowsStale_ = true;
};

/// The list of a review page (uninstall, format cleanup, Intel part): a tree view over a `ReviewModel` whose
/// delegate paints each line and hands its clicks to it. Only the lines on screen are laid out and painted; a new
/// set of entries is one model reset. Keyboard: Up and Down move between lines; Left and Right open and close a
/// group, and on any other line mark its checkbox, chips and buttons in turn; Return presses the one marked and
/// Space ticks the line's checkbox.
class ReviewList : public QTreeView {
    Q_OBJECT
public:
    /// `spacing` lies between lines; 16 around them all.
    ReviewList(int spacing, QWidget* parent = nullptr);

    ReviewModel& reviewModel() { return model_; }
    int spacing() const { return spacing_; }
    /// Shows `entries`, groups opened as they say.
    void setEntries(std::vector<ReviewEntry> entries);
    /// Shows `entries` as row updates of what is shown (`ReviewModel::updateEntries`), groups opened as they say.
    void updateEntries(std::vector<ReviewEntry> entries);
    /// The state behind the lines changed: every line on screen is laid out and painted again.
    void refresh();
    /// The state behind some lines changed: the lines laid out before whose state moved are updated as rows.
    void updateRows();

    /// The line of the entry `key`, made now if needed; null for no such entry.
    ReviewLine* line(const std::string& key);
    /// Keys of the top-level entries, in order.
    std::vector<std::string> keys() const;
    bool isOpen(const std::string& key) const;
    /// Where the `nth` piece of `kind` of the line `key` lies in the viewport, scrolled into view first; empty when
    /// there is no such piece.
    QRect pieceRect(const std::string& key, ReviewPiece::Kind kind, int nth = 0);
    /// The piece of the line at `index` under `point` (viewport coordinates), if any.
    std::optional<ReviewPiece> pieceAt(const QModelIndex& index, const QPoint& point) const;
    /// The layout of the line at `index` at its current width, placed in viewport coordinates.
    ReviewLayout placed(const QModelIndex& index) const;
    /// Where the line of the entry `key` itself lies in the viewport, without the space around it; empty when
    /// there is no such entry or it is not laid out.
    QRect lineRect(const std::string& key);
    /// The width lines at `index` are laid out for.
    int lineWidth(const QModelIndex& index) const;
    /// The progress widget shown on a busy line while there is one, else null.
    QWidget* progressWidget() const { return progress_; }

Q_SIGNALS:
    /// A group was opened or closed by the user.
    void groupToggled(const std::string& key, bool open);
    /// A line acted on a click or a key: the page brings what it shows up to date.
    void acted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class ReviewDelegate;
    /// Runs a piece's action on the line at `index`.
    void activate(const QModelIndex& index, const ReviewPiece& piece);
    std::vector<ReviewPiece> actionable(const QModelIndex& index) const;
    /// The space above the line at `index`: the margin above the first line, a group's `rowsTop` above its rows.
    int topSpace(const QModelIndex& index) const;
    /// The space below the line at `index`.
    int bottomSpace(const QModelIndex& index) const;
    /// Shows the progress widget on the first busy line, made when one comes and deleted when none is left.
    void placeProgress();

    int spacing_;
    ReviewModel model_;
    int focusedPiece_ = -1; ///< among the current line's actionable pieces, for Return
    QPointer<QProgressBar> progress_;
};

/// Paints the lines of a `ReviewList` and passes clicks, keys and tooltips to their pieces.
class ReviewDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ReviewDelegate(ReviewList* list);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    /// Draws one piece at its place.
    static void paintPiece(QPainter& painter, const ReviewPiece& piece, const QWidget* widget, bool focused);

private:
    ReviewList* list_;
};

/// The list of a review page, added to `page` between two dividers (the first one is the caller's), named
/// "reviewList".
ReviewList* addReviewList(QVBoxLayout* page, QWidget* owner, int spacing);

/// Drops the kept rows of type `Row` whose key is gone from `now` or whose value (`valueOf(row)`) differs from the
/// one now under their key, so that they are made anew; every other row is kept as it is, laid out.
template <typename Row, typename Value, typename ValueOf>
void dropChangedRows(std::map<std::string, std::shared_ptr<ReviewLine>>& rows,
                     const std::map<std::string, const Value*>& now, ValueOf valueOf) {
    for (auto it = rows.begin(); it != rows.end();) {
        const auto* row = dynamic_cast<const Row*>(it->second.get());
        const auto found = now.find(it->first);
        if (row && (found == now.end() || !(valueOf(*row) == *found->second)))
            it = rows.erase(it);
        else
            ++it;
    }
}

} // namespace morvanel
