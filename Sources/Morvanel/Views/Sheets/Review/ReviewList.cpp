/*
 * Shows a two-level list whose lines are drawn as sets of rectangular pieces. Entries go to the
 * model, which makes a missing line object when first asked for it; the delegate takes a row's
 * height from the line in sizeHint and its pieces, through ReviewList::placed, in paint. Hit
 * testing, keyboard marking and the progress widget use that same placement, so drawing and input
 * agree. Clicks and keys end in activate, which toggles a group or lets the line act. Updates
 * match rows by key, while child indexes carry a group id, so ids_ has to stay parallel to
 * entries_.
 */
#include "Morvanel/Views/Sheets/Review/ReviewList.h"

#include "Morvanel/Views/Badges/Badges.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "Morvanel/Views/Support/PlainText.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace morvanel {
namespace {

/// Left and right of every line.
constexpr int kMargin = 16;

/// The chip's measures: padding, corner and the opacity of its ground.
constexpr qreal kChipPadX = 5;
constexpr qreal kChipRadius = 4;
constexpr qreal kChipFill = 0.14;

} // namespace

// ---- ReviewModel ----

ReviewModel::ReviewModel(QObject* parent) : QAbstractItemModel(parent) {}

// Gives new ids even to entries whose key was there before, and nextId_ only grows. A child index
// kept from before the reset therefore finds no group in rowOf instead of landing in a wrong one.
// The ids and the stale mark are set before endResetModel, because the view may ask for rows as
// soon as that is called.
void ReviewModel::setEntries(std::vector<ReviewEntry> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    ids_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) ids_.push_back(nextId_++);
    rowsStale_ = true;
    endResetModel();
}

void ReviewModel::updateEntries(std::vector<ReviewEntry> entries) {
    merge({}, entries_, std::move(entries), &ids_);
}

void ReviewModel::lineChanged(const QModelIndex& index) {
    if (index.isValid()) Q_EMIT dataChanged(index, index);
}

// Works in three steps: find the rows that can stay, remove the others, then walk both lists and
// insert what is missing. Changes to the vector sit between the matching begin and end calls, so
// that the view's indexes follow them. With null `ids` the rows are a group's children, and the
// recursion ends there.
void ReviewModel::merge(const QModelIndex& parent, std::vector<ReviewEntry>& level, std::vector<ReviewEntry> fresh,
                        std::vector<quintptr>* ids) {
    std::unordered_map<std::string, std::size_t> freshAt;
    // For a key that comes twice, emplace keeps the first place; the later entry matches no old
    // row and goes in as a new one.
    for (std::size_t j = 0; j < fresh.size(); ++j) freshAt.emplace(fresh[j].key, j);
    // The rows that stay where they are: the longest run of old rows whose new places rise (a row that changed
    // places among the others goes and comes again).
    std::vector<std::size_t> places(level.size(), SIZE_MAX);
    for (std::size_t i = 0; i < level.size(); ++i)
        if (const auto found = freshAt.find(level[i].key); found != freshAt.end()) places[i] = found->second;
    // tails[n] is the lowest new place that ends a rising run of n + 1 old rows, tailAt[n] is the
    // old row there, and `before` links a row to the one ahead of it in its run. Old A B C D with
    // the new order B C A D gives places 2 0 1 3: A starts a run, B replaces it, C and D extend
    // B's. tails ends as 0 1 3, so B, C and D stay and only A is moved.
    std::vector<std::size_t> tails, tailAt, before(level.size(), SIZE_MAX);
    for (std::size_t i = 0; i < level.size(); ++i) {
        if (places[i] == SIZE_MAX) continue;
        // lower_bound also stops at an equal place, which is then replaced and not extended, so
        // two old rows with the same key cannot both stay.
        const auto at = std::lower_bound(tails.begin(), tails.end(), places[i]);
        const auto n = static_cast<std::size_t>(at - tails.begin());
        if (n > 0) before[i] = tailAt[n - 1];
        if (at == tails.end()) {
            tails.push_back(places[i]);
            tailAt.push_back(i);
        } else {
            *at = places[i];
            tailAt[n] = i;
        }
    }
    std::vector<bool> stays(level.size(), false);
    // Follows the links back from the end of the longest run; SIZE_MAX ends the walk. When no old
    // key is left in `fresh`, tailAt is empty and nothing stays.
    for (std::size_t i = tailAt.empty() ? SIZE_MAX : tailAt.back(); i != SIZE_MAX; i = before[i]) stays[i] = true;

    // Rows that go, in runs from the bottom.
    for (std::size_t end = level.size(); end > 0;) {
        if (stays[end - 1]) {
            --end;
            continue;
        }
        // Removing from the bottom leaves the positions below `first` as they were, so `stays`
        // still fits `level` though it is not shortened itself. If rows 1, 2 and 4 of five go, row
        // 4 is removed first, then 1 to 2 in one call.
        std::size_t first = end - 1;
        while (first > 0 && !stays[first - 1]) --first;
        beginRemoveRows(parent, static_cast<int>(first), static_cast<int>(end - 1));
        level.erase(level.begin() + first, level.begin() + end);
        if (ids) ids->erase(ids->begin() + first, ids->begin() + end);
        // Marked before the end call: the view may ask for parents while it handles the removal,
        // and rowOf must not answer from the old map.
        rowsStale_ = true;
        endRemoveRows();
        end = first;
    }

    // New rows, in runs, between the rows that stay; those that stay take what is new of them.
    std::size_t k = 0;
    for (std::size_t j = 0; j < fresh.size();) {
        // `level` now holds only rows that stay, in the order of their new places, so the next of
        // them is met just when j reaches its place.
        if (k < level.size() && level[k].key == fresh[j].key) {
            ReviewEntry& kept = level[k];
            ReviewEntry& next = fresh[j];
            // Both values go into row heights through topSpace and bottomSpace, so a difference is
            // announced even when the line object stays the same.
            bool changed = kept.spacing != next.spacing || kept.rowsTop != next.rowsTop;
            std::shared_ptr<ReviewLine> line = next.line;
            // Only a line that was already made is asked for again, with the new entry; one not
            // yet made stays unmade. A maker that returns the object it gave before causes no
            // announcement, since the pointers are equal.
            if (!line && kept.line && maker_) line = maker_(next);
            if (line && line != kept.line) {
                kept.line = std::move(line);
                changed = true;
            }
            kept.item = next.item;
            kept.spacing = next.spacing;
            kept.rowsTop = next.rowsTop;
            kept.expanded = next.expanded;
            const QModelIndex at = index(static_cast<int>(k), 0, parent);
            if (ids) merge(at, kept.children, std::move(next.children), nullptr);
            if (changed) Q_EMIT dataChanged(at, at);
            ++k;
            ++j;
            continue;
        }
        // The run stops before the entry that the next staying row matches, so neighbours come in
        // with one insert. With B staying and A X B fresh, `last` stops at 1, rows 0 to 1 are
        // inserted, and k and j both move to 2.
        std::size_t last = j;
        while (last + 1 < fresh.size() && !(k < level.size() && level[k].key == fresh[last + 1].key)) ++last;
        const std::size_t count = last - j + 1;
        beginInsertRows(parent, static_cast<int>(k), static_cast<int>(k + count - 1));
        level.insert(level.begin() + k, std::make_move_iterator(fresh.begin() + j),
                     std::make_move_iterator(fresh.begin() + last + 1));
        // The new ids take the same positions as the new entries; rows pushed down keep the ids
        // they had.
        if (ids)
            for (std::size_t n = 0; n < count; ++n) ids->insert(ids->begin() + k + n, nextId_++);
        rowsStale_ = true;
        endInsertRows();
        k += count;
        j = last + 1;
    }
    if (k < level.size()) {
        beginRemoveRows(parent, static_cast<int>(k), static_cast<int>(level.size() - 1));
        if (ids) ids->erase(ids->begin() + k, ids->end());
        level.erase(level.begin() + k, level.end());
        rowsStale_ = true;
        endRemoveRows();
    }
}

// Rows shift when groups come and go, ids do not. The map between them is rebuilt at the first
// lookup after a change, not at the change itself.
int ReviewModel::rowOf(quintptr id) const {
    if (rowsStale_) {
        rows_.clear();
        for (std::size_t i = 0; i < ids_.size(); ++i) rows_.emplace(ids_[i], static_cast<int>(i));
        rowsStale_ = false;
    }
    const auto found = rows_.find(id);
    return found == rows_.end() ? -1 : found->second;
}

const ReviewEntry* ReviewModel::entry(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    const auto row = static_cast<std::size_t>(index.row());
    // Id 0 marks a top-level row, which is why nextId_ starts at 1. With another id the row counts
    // within that group's children.
    if (index.internalId() == 0) return row < entries_.size() ? &entries_[row] : nullptr;
    const int group = rowOf(index.internalId());
    if (group < 0) return nullptr;
    const auto& children = entries_[static_cast<std::size_t>(group)].children;
    return row < children.size() ? &children[row] : nullptr;
}

// Stores a newly made line in the entry, so later calls return the same object; entry() gives
// const access, hence the cast. The pointer is borrowed from the entry's shared_ptr and may end
// with the next update. It is null when the index has no entry or no line could be had, and
// callers must test for that.
ReviewLine* ReviewModel::line(const QModelIndex& index) const {
    auto* found = const_cast<ReviewEntry*>(entry(index));
    if (!found) return nullptr;
    if (!found->line && maker_) found->line = maker_(*found);
    return found->line.get();
}

// Looks in display order, a group before its own children, and the first match wins. An unknown
// key gives an invalid index, which entry() and line() turn into null.
QModelIndex ReviewModel::find(const std::string& key) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].key == key) return index(static_cast<int>(i), 0);
        const auto& children = entries_[i].children;
        for (std::size_t j = 0; j < children.size(); ++j)
            if (children[j].key == key) return index(static_cast<int>(j), 0, index(static_cast<int>(i), 0));
    }
    return {};
}

QModelIndex ReviewModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid())
        return static_cast<std::size_t>(row) < entries_.size() ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    // Two levels only: a group's rows have none of their own.
    if (parent.internalId() != 0 || static_cast<std::size_t>(parent.row()) >= entries_.size()) return {};
    const ReviewEntry& group = entries_[parent.row()];
    // The child index carries its group's id and not the group's row, so it still leads to the
    // right parent after groups above were added or removed.
    return static_cast<std::size_t>(row) < group.children.size() ? createIndex(row, 0, ids_[parent.row()])
                                                                 : QModelIndex();
}

QModelIndex ReviewModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    const int row = rowOf(child.internalId());
    return row < 0 ? QModelIndex() : createIndex(row, 0, quintptr(0));
}

int ReviewModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(entries_.size());
    if (parent.internalId() != 0 || static_cast<std::size_t>(parent.row()) >= entries_.size()) return 0;
    return static_cast<int>(entries_[parent.row()].children.size());
}

int ReviewModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant ReviewModel::data(const QModelIndex& index, int role) const {
    // The line is fetched before the role is looked at, so a question for any role makes it. The
    // text returned below is not what is drawn: paint works from the layout's pieces.
    ReviewLine* l = line(index);
    if (!l) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return l->accessibleText();
    case Qt::CheckStateRole:
        if (const auto state = l->checkState()) return static_cast<int>(*state);
        return {};
    default: return {};
    }
}

Qt::ItemFlags ReviewModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Qt's own selecting, checking and editing are left out; a checkbox is a piece that the
    // delegate and the keys work. Enabled is still needed for a row to become current.
    return Qt::ItemIsEnabled;
}

// ---- ReviewList ----

ReviewList::ReviewList(int spacing, QWidget* parent) : QTreeView(parent), spacing_(spacing) {
    setObjectName("reviewList");
    setModel(&model_);
    setItemDelegate(new ReviewDelegate(this));
    setHeaderHidden(true);
    // The tree's own branch arrows and indentation are off because a group is opened through its
    // arrow piece.
    setRootIsDecorated(false);
    setIndentation(0);
    setItemsExpandable(true);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(false);
    // Per line: only the lines on screen are ever measured, however long the list.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    // The sheet's own ground, as a page of the sheet; checkboxes keep theirs.
    viewport()->setBackgroundRole(QPalette::Window);
    // Reports a toggle however it came about, by the arrow piece or the tree's own keys, except
    // during setEntries and updateEntries, which block this object's signals.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (const ReviewEntry* e = model_.entry(index)) Q_EMIT groupToggled(e->key, true);
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (const ReviewEntry* e = model_.entry(index)) Q_EMIT groupToggled(e->key, false);
    });
}

void ReviewList::setEntries(std::vector<ReviewEntry> entries) {
    // The reset clears the current index, so the current row is remembered by key and looked up
    // again afterwards. If the key is gone, no row is current.
    const QModelIndex current = currentIndex();
    const std::string currentKey = current.isValid() && model_.entry(current) ? model_.entry(current)->key : "";
    // Blocks the list's own signals only: groups opened below are not reported as groupToggled,
    // while the model's reset still reaches the view.
    const QSignalBlocker block(this);
    model_.setEntries(std::move(entries));
    for (int i = 0; i < model_.rowCount(); ++i)
        if (model_.entries()[i].expanded && !model_.entries()[i].children.empty())
            setExpanded(model_.index(i, 0), true);
    if (!currentKey.empty()) setCurrentIndex(model_.find(currentKey));
    placeProgress();
}

void ReviewList::updateEntries(std::vector<ReviewEntry> entries) {
    const QSignalBlocker block(this);
    model_.updateEntries(std::move(entries));
    for (int i = 0; i < model_.rowCount(); ++i) {
        const ReviewEntry& e = model_.entries()[static_cast<std::size_t>(i)];
        const QModelIndex index = model_.index(i, 0);
        // A group without children counts as closed whatever its flag says. Groups already in the
        // right state are then left alone.
        const bool open = e.expanded && !e.children.empty();
        if (isExpanded(index) != open) setExpanded(index, open);
    }
    placeProgress();
}

void ReviewList::updateRows() {
    const auto update = [this](const ReviewEntry& e, const QModelIndex& index) {
        // Lines never made or never measured are passed over, so this loop makes no line.
        if (e.line && e.line->outdated()) model_.lineChanged(index);
    };
    for (int i = 0; i < model_.rowCount(); ++i) {
        const ReviewEntry& e = model_.entries()[static_cast<std::size_t>(i)];
        const QModelIndex index = model_.index(i, 0);
        update(e, index);
        for (int j = 0; j < static_cast<int>(e.children.size()); ++j)
            update(e.children[static_cast<std::size_t>(j)], model_.index(j, 0, index));
    }
}

void ReviewList::refresh() {
    // Heights may change with the state (a warning comes or goes): the rows are measured again as they show.
    scheduleDelayedItemsLayout();
    viewport()->update();
}

ReviewLine* ReviewList::line(const std::string& key) {
    return model_.line(model_.find(key));
}

std::vector<std::string> ReviewList::keys() const {
    std::vector<std::string> out;
    for (const ReviewEntry& e : model_.entries()) out.push_back(e.key);
    return out;
}

bool ReviewList::isOpen(const std::string& key) const {
    const QModelIndex index = model_.find(key);
    return index.isValid() && isExpanded(index);
}

int ReviewList::lineWidth(const QModelIndex&) const {
    // Both margins come off: a viewport 500 wide gives 468. Under 72 the result stays at 40, so a
    // line is never laid out for zero or a negative width.
    return std::max(40, viewport()->width() - 2 * kMargin);
}

// sizeHint counts this space into the row's height, and placed and lineRect shift by it. They must
// go on using the same value, or the pieces would no longer sit where the row has room for them.
int ReviewList::topSpace(const QModelIndex& index) const {
    if (index.row() != 0) return 0;
    if (!index.parent().isValid()) return kMargin;
    const ReviewEntry* group = model_.entry(index.parent());
    return group ? group->rowsTop : 0;
}

int ReviewList::bottomSpace(const QModelIndex& index) const {
    const ReviewEntry* e = model_.entry(index);
    return e && e->spacing >= 0 ? e->spacing : spacing_;
}

ReviewLayout ReviewList::placed(const QModelIndex& index) const {
    ReviewLine* l = model_.line(index);
    if (!l) return {};
    // Laid out anew at each call, so the pieces show the state of the moment. They come relative
    // to the line's corner and are moved to the viewport below: in a first row whose corner is 0,
    // 0, a piece at 4, 2 lands at 20, 18.
    ReviewLayout layout = l->laidOut(lineWidth(index), font());
    const QRect rect = visualRect(index);
    const int top = rect.top() + topSpace(index);
    for (ReviewPiece& piece : layout.pieces) {
        piece.rect.translate(rect.left() + kMargin, top);
        if (piece.kind == ReviewPiece::Kind::arrow) piece.check = isExpanded(index) ? Qt::Checked : Qt::Unchecked;
    }
    return layout;
}

QRect ReviewList::lineRect(const std::string& key) {
    const QModelIndex index = model_.find(key);
    ReviewLine* l = model_.line(index);
    if (!l) return {};
    // A pending layout has to run first, or visualRect would answer from the old heights.
    executeDelayedItemsLayout();
    const QRect rect = visualRect(index);
    if (!rect.isValid()) return {};
    return QRect(rect.left() + kMargin, rect.top() + topSpace(index), lineWidth(index),
                 l->laidOut(lineWidth(index), font()).height);
}

// Ground pieces are passed over, so a point on bare ground finds nothing. Disabled pieces and
// those without an action are returned, and callers check `enabled` and `action` themselves.
std::optional<ReviewPiece> ReviewList::pieceAt(const QModelIndex& index, const QPoint& point) const {
    const ReviewLayout layout = placed(index);
    // The last piece drawn is the one on top.
    for (auto it = layout.pieces.rbegin(); it != layout.pieces.rend(); ++it)
        if (it->kind != ReviewPiece::Kind::ground && it->rect.contains(point)) return *it;
    return std::nullopt;
}

QRect ReviewList::pieceRect(const std::string& key, ReviewPiece::Kind kind, int nth) {
    const QModelIndex index = model_.find(key);
    if (!index.isValid()) return {};
    // Scrolling and the pending layout come before placed, since both move rows and the result is
    // in viewport coordinates. Below, nth drops only on pieces of the right kind: with 1, the
    // first match lowers it to 0 and the second is returned.
    scrollTo(index, QAbstractItemView::PositionAtTop);
    executeDelayedItemsLayout();
    for (const ReviewPiece& piece : placed(index).pieces)
        if (piece.kind == kind && nth-- == 0) return piece.rect;
    return {};
}

// Keeps the layout's order, in which focusedPiece_ counts. A disclosure arrow belongs to the
// result, its action being -2, so Return on a heading can toggle the group.
std::vector<ReviewPiece> ReviewList::actionable(const QModelIndex& index) const {
    std::vector<ReviewPiece> out;
    // Texts that work the checkbox are not marked on their own: the checkbox stands for them.
    for (const ReviewPiece& piece : placed(index).pieces)
        if (piece.action != -1 && piece.enabled && piece.kind != ReviewPiece::Kind::text) out.push_back(piece);
    return out;
}

void ReviewList::activate(const QModelIndex& index, const ReviewPiece& piece) {
    if (piece.action == ReviewPiece::kDisclose) {
        // This path emits no acted(); the toggle is reported as groupToggled through the expanded
        // and collapsed signals.
        setExpanded(index, !isExpanded(index));
        return;
    }
    if (ReviewLine* l = model_.line(index)) l->act(piece.action);
    // A receiver may replace the entries, so `index` and `piece` must not be used after this.
    Q_EMIT acted();
    refresh();
}

void ReviewList::keyPressEvent(QKeyEvent* event) {
    const QModelIndex index = currentIndex();
    const auto pieces = index.isValid() ? actionable(index) : std::vector<ReviewPiece>{};
    const bool group = index.isValid() && model_.rowCount(index) > 0;
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Select:
        for (const ReviewPiece& piece : pieces)
            if (piece.kind == ReviewPiece::Kind::check) return activate(index, piece);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!pieces.empty()) {
            // There may be fewer pieces than when the mark was set, so the modulo brings it back
            // into range: mark 3 with two pieces left presses piece 1. Without a mark the first
            // piece is pressed.
            const std::size_t at = focusedPiece_ >= 0 ? static_cast<std::size_t>(focusedPiece_) % pieces.size() : 0;
            return activate(index, pieces[at]);
        }
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // A group's heading falls through to the tree, which opens and closes it with these keys.
        if (!group && !pieces.empty()) {
            const int n = static_cast<int>(pieces.size());
            // Adding n - 1 is one step back modulo n: with three pieces, Left goes from 0 to 2. A
            // mark of -1 counts as 0 because paint already shows the first piece as marked, so
            // Right moves on to 1.
            focusedPiece_ = ((focusedPiece_ < 0 ? 0 : focusedPiece_) + (event->key() == Qt::Key_Right ? 1 : n - 1)) % n;
            viewport()->update();
            return;
        }
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    // The next line has pieces of its own, so the mark starts over before the tree moves the
    // current row.
    case Qt::Key_End: focusedPiece_ = -1; break;
    default: break;
    }
    QTreeView::keyPressEvent(event);
}

void ReviewList::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    // Wrapped texts take other heights at another width.
    refresh();
}

void ReviewList::updateGeometries() {
    QTreeView::updateGeometries();
    placeProgress();
}

void ReviewList::scrollContentsBy(int dx, int dy) {
    QTreeView::scrollContentsBy(dx, dy);
    // The progress widget has a fixed place in the viewport, so it must be set on its line again
    // after a scroll.
    placeProgress();
}

void ReviewList::placeProgress() {
    QModelIndex busy;
    // Only top-level lines that already exist are asked, so no line is made here, and the first
    // busy one wins.
    for (int i = 0; i < model_.rowCount() && !busy.isValid(); ++i) {
        const ReviewEntry& e = model_.entries()[static_cast<std::size_t>(i)];
        if (e.line && e.line->busy()) busy = model_.index(i, 0);
    }
    if (!busy.isValid()) {
        // The work has ended: the widget goes, and its animation with it.
        delete progress_;
        return;
    }
    // progress_ is a QPointer, null again once its widget is deleted, so the next busy line gets a
    // new one.
    if (!progress_) {
        progress_ = new QProgressBar(viewport());
        progress_->setObjectName("reviewProgress");
        progress_->setRange(0, 0); // indeterminate
        progress_->setTextVisible(false);
        progress_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QRect where;
    // A busy line out of view is not laid out: `where` stays empty, and the widget is hidden but
    // kept for its return.
    if (visualRect(busy).intersects(viewport()->rect()))
        for (const ReviewPiece& piece : placed(busy).pieces)
            if (piece.kind == ReviewPiece::Kind::progress) {
                where = piece.rect;
                break;
            }
    progress_->setGeometry(where);
    progress_->setVisible(!where.isEmpty());
}

// ---- ReviewDelegate ----

ReviewDelegate::ReviewDelegate(ReviewList* list) : QStyledItemDelegate(list), list_(list) {}

QSize ReviewDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    ReviewLine* l = list_->reviewModel().line(index);
    if (!l) return {};
    // measured, unlike laidOut, remembers the state key that updateRows later compares through
    // outdated().
    const int height = l->measured(list_->lineWidth(index), list_->font()).height;
    return {list_->viewport()->width(), list_->topSpace(index) + height + list_->bottomSpace(index)};
}

void ReviewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const ReviewLayout layout = list_->placed(index);
    const bool current = list_->hasFocus() && list_->currentIndex() == index;
    const auto pieces = current ? list_->actionable(index) : std::vector<ReviewPiece>{};
    QRect marked;
    // Picks by the same list and modulo as Return in keyPressEvent, so the marked piece is the one
    // that Return presses. It is recognised below by its rectangle, because actionable returns
    // copies.
    if (!pieces.empty()) marked = pieces[std::max(0, list_->focusedPiece_) % pieces.size()].rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    for (const ReviewPiece& piece : layout.pieces)
        paintPiece(*painter, piece, list_, !marked.isNull() && piece.rect == marked);
    painter->restore();
    (void)option;
}

void ReviewDelegate::paintPiece(QPainter& painter, const ReviewPiece& piece, const QWidget* widget, bool focused) {
    const QPalette& palette = widget->palette();
    QStyle* style = widget->style();
    const QColor color = Icons::color(piece.tint, palette);
    switch (piece.kind) {
    case ReviewPiece::Kind::ground: {
        QColor ground = color;
        ground.setAlphaF(0.1);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(piece.rect), 8, 8);
        painter.fillPath(shape, ground);
        break;
    }
    case ReviewPiece::Kind::text: {
        painter.setFont(piece.font);
        painter.setPen(color);
        const QString shown = piece.elide
                                  ? QFontMetrics(piece.font).elidedText(piece.text, Qt::ElideMiddle, piece.rect.width())
                                  : piece.text;
        painter.drawText(piece.rect, piece.flags, shown);
        break;
    }
    case ReviewPiece::Kind::check: {
        QStyleOptionButton box;
        box.rect = piece.rect;
        box.palette = palette;
        box.state = QStyle::State_Active;
        if (piece.enabled) box.state |= QStyle::State_Enabled;
        box.state |= piece.check == Qt::Checked            ? QStyle::State_On
                     : piece.check == Qt::PartiallyChecked ? QStyle::State_NoChange
                                                           : QStyle::State_Off;
        if (focused) box.state |= QStyle::State_HasFocus;
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &painter, widget);
        break;
    }
    case ReviewPiece::Kind::chip: {
        // Saved so that the opacity, font and pen set for this chip do not carry over to the
        // pieces drawn after it.
        painter.save();
        // A chip that waits for its test or a batch is drawn faded; a refused one keeps its colour.
        if (!piece.enabled && piece.action != -1) painter.setOpacity(0.55);
        QColor ground = color;
        ground.setAlphaF(kChipFill);
        QPainterPath path;
        // The inset of half a pixel puts the one pixel outline of a focused chip on pixel centres,
        // which keeps it sharp and inside the rectangle.
        path.addRoundedRect(QRectF(piece.rect).adjusted(0.5, 0.5, -0.5, -0.5), kChipRadius, kChipRadius);
        painter.fillPath(path, ground);
        if (focused) {
            painter.setPen(QPen(color, 1));
            painter.drawPath(path);
        }
        QFont font = piece.font;
        font.setStrikeOut(piece.struck);
        painter.setFont(font);
        painter.setPen(color);
        const QFontMetricsF metrics(font);
        qreal x = piece.rect.left() + kChipPadX;
        if (!piece.symbol.isEmpty()) {
            // At a text height of 15 the symbol's side is 12, and in a chip 18 high it starts 3
            // below the top. The text follows after the width of one space.
            const int side = qRound(metrics.height() * 0.8);
            painter.drawPixmap(QPointF(x, piece.rect.top() + (piece.rect.height() - side) / 2.0),
                               Icons::pixmap(piece.symbol, color, side, widget->devicePixelRatioF()));
            x += side + metrics.horizontalAdvance(QLatin1Char(' '));
        }
        painter.drawText(QRectF(x, piece.rect.top(), piece.rect.right() - x, piece.rect.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, piece.text);
        painter.restore();
        break;
    }
    case ReviewPiece::Kind::badge: {
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(piece.rect), piece.rect.height() / 2.0, piece.rect.height() / 2.0);
        painter.fillPath(capsule, QColor(128, 128, 128, 40));
        painter.setFont(piece.font);
        painter.setPen(color);
        painter.drawText(piece.rect, Qt::AlignCenter, piece.text);
        break;
    }
    case ReviewPiece::Kind::formatBadge: {
        BadgePainter::paint(painter, piece.rect, {piece.format}, palette, piece.font);
        break;
    }
    case ReviewPiece::Kind::button: {
        QStyleOptionButton button;
        button.rect = piece.rect;
        button.palette = palette;
        button.text = piece.text;
        button.fontMetrics = QFontMetrics(piece.font);
        button.state = QStyle::State_Raised | QStyle::State_Active;
        if (piece.enabled) button.state |= QStyle::State_Enabled;
        if (focused) button.state |= QStyle::State_HasFocus;
        painter.save();
        // The style draws the label with the painter's font; the option's fontMetrics only gives
        // its measures.
        painter.setFont(piece.font);
        style->drawControl(QStyle::CE_PushButton, &button, &painter, widget);
        painter.restore();
        break;
    }
    case ReviewPiece::Kind::iconButton:
    case ReviewPiece::Kind::symbol: {
        // The symbol takes the largest centred square: a piece 24 by 16 gives a side of 16,
        // starting 4 from the left.
        const int side = std::min(piece.rect.width(), piece.rect.height());
        const QRect square(piece.rect.left() + (piece.rect.width() - side) / 2,
                           piece.rect.top() + (piece.rect.height() - side) / 2, side, side);
        painter.drawPixmap(square, Icons::pixmap(piece.symbol, color, side, widget->devicePixelRatioF()));
        if (focused) {
            painter.setPen(QPen(palette.color(QPalette::Highlight), 1));
            painter.drawRoundedRect(QRectF(piece.rect).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        }
        break;
    }
    case ReviewPiece::Kind::progress: break; // the list's progress widget stands there
    case ReviewPiece::Kind::arrow: {
        QStyleOption arrow;
        arrow.rect = piece.rect;
        arrow.palette = palette;
        arrow.state = QStyle::State_Enabled;
        style->drawPrimitive(piece.check == Qt::Checked ? QStyle::PE_IndicatorArrowDown
                                                        : QStyle::PE_IndicatorArrowRight,
                             &arrow, &painter, widget);
        if (focused) {
            painter.setPen(QPen(palette.color(QPalette::Highlight), 1));
            painter.drawRect(QRectF(piece.rect).adjusted(0.5, 0.5, -0.5, -0.5));
        }
        break;
    }
    }
}

bool ReviewDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem&,
                                 const QModelIndex& index) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        const auto piece = list_->pieceAt(index, mouse->position().toPoint());
        if (!piece || piece->action == -1) return false;
        // The action runs on release only. A press or double click on an acting piece is consumed
        // without effect, and so is a click on a disabled one, so the view does nothing more with
        // it.
        if (event->type() == QEvent::MouseButtonRelease && piece->enabled) list_->activate(index, *piece);
        return true;
    }
    default: return false;
    }
}

bool ReviewDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem&,
                               const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip) return false;
    // Disabled pieces are found too, so they can show their tips. The piece's rectangle goes along
    // with the tip, which closes once the pointer leaves it.
    const auto piece = list_->pieceAt(index, event->pos());
    if (!piece || piece->toolTip.isEmpty()) {
        // Takes away a tip left over from a neighbouring piece.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // Names and paths are shown as they are, never read as markup.
    QToolTip::showText(event->globalPos(), plainToolTip(piece->toolTip), view->viewport(), piece->rect);
    return true;
}

ReviewList* addReviewList(QVBoxLayout* page, QWidget* owner, int spacing) {
    auto* list = new ReviewList(spacing, owner);
    // The stretch of 1 lets the list take the page's spare height. `owner` is the list's Qt parent
    // and deletes it, so the returned pointer is only borrowed.
    page->addWidget(list, 1);
    page->addWidget(divider(owner));
    return list;
}

} // namespace morvanel
