/*
 * Shows the library's products as a sortable table, with a status bar, an update banner and
 * overlays for the states without rows. The store holds the rows, the selection and the sort
 * order: its signals refill the model and the view, and the user's input is written back to it,
 * with a flag keeping a refill from being taken for input. The view sums up what one input event
 * did to the selection and reports it once. The delegate paints names and badges and decides from
 * the same measurements when a tooltip must show the whole text. Column widths are fitted again
 * whenever the viewport changes its size.
 */
#include "Morvanel/Views/Table/PluginTable.h"

#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Badges/Badges.h"
#include "Morvanel/Views/Support/FileReveal.h"
#include "Morvanel/Views/Support/PlainText.h"
#include "Morvanel/Views/Support/PlatformNames.h"
#include "Morvanel/Views/Table/PluginTableModel.h"
#include "Morvanel/Views/Table/TableParts.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

namespace morvanel {
namespace {

/// The columns' minimum and ideal widths, in column order.
constexpr int kMinimumWidth[] = {150, 90, 90, 60, 80, 80, 64};
// Both arrays are indexed by column up to columnCount_, so a new column needs an entry at the same
// place in each.
constexpr int kIdealWidth[] = {190, 120, 172, 82, 84, 86, 72};

/// Draws the badge columns and puts the name's issue symbol after the name.
class PluginTableDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        // The base class fills the option from the model first; the changes below then apply to
        // painting and to the tooltip's measuring alike, as both come through here.
        QStyledItemDelegate::initStyleOption(option, index);
        option->decorationPosition = QStyleOptionViewItem::Right;
        if (index.column() == PluginTableModel::version || index.column() == PluginTableModel::size) {
            option->font.setStyleHint(QFont::Monospace); // digits of one width
            // Where this family is not installed, the hint above steers the font matching to
            // another monospaced one.
            option->font.setFamily(QStringLiteral("DejaVu Sans Mono"));
        }
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int column = index.column();
        if (column == PluginTableModel::name) {
            paintName(painter, option, index);
            return;
        }
        if (column != PluginTableModel::formats && column != PluginTableModel::architecture) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The style draws the cell without text or icon, so the selection and the alternating row
        // colours look as in the other columns; the badges then go on top.
        QStyleOptionViewItem background(option);
        initStyleOption(&background, index);
        background.text.clear();
        background.icon = QIcon();
        option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
        const QRect rect = option.rect.adjusted(4, 0, -4, 0);
        // On a selected row the badges keep their own colours on their own ground.
        const bool selected = option.state & QStyle::State_Selected;
        if (column == PluginTableModel::formats) {
            std::vector<PluginFormat> formats;
            // The model hands the formats over as a list of integers, each the value of a
            // PluginFormat.
            for (const QVariant& f : index.data(PluginTableModel::FormatsRole).toList())
                formats.push_back(static_cast<PluginFormat>(f.toInt()));
            BadgePainter::paint(*painter, rect, formats, option.palette, option.font, selected);
        } else {
            ArchBadge::paint(*painter, rect, static_cast<ArchClass>(index.data(PluginTableModel::ArchRole).toInt()),
                             option.palette, option.font, selected);
        }
    }

    /// What the cell's tooltip says: the model's help text, and the cell's whole text when it is cut at its width
    /// (a name with its symbol's help on the next line).
    QString toolTip(const QStyleOptionViewItem& option, const QModelIndex& index) const {
        const QString help = index.data(Qt::ToolTipRole).toString();
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const int column = index.column();
        // The badge columns are drawn without their text, so there is no cut text to add to the
        // help.
        if (column == PluginTableModel::formats || column == PluginTableModel::architecture || !isCut(item))
            return help;
        if (column == PluginTableModel::name)
            return plainToolTip(help.isEmpty() ? item.text : item.text + QLatin1Char('\n') + help);
        // In the remaining columns the help text wins over the cut text; the whole text appears
        // only where the model has no help.
        return help.isEmpty() ? plainToolTip(item.text) : help;
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString tip = toolTip(option, index);
        const QRect cell = view->visualRect(index);
        // An empty tip hides the one on show. The cell's rectangle, in global coordinates, makes
        // the tip go away once the pointer leaves the cell.
        QToolTip::showText(event->globalPos(), tip, view,
                           QRect(view->viewport()->mapToGlobal(cell.topLeft()), cell.size()));
        event->setAccepted(!tip.isEmpty());
        return true;
    }

private:
    /// Where the name and its symbol go in a cell.
    struct NameLayout {
        QRect text;    ///< the room for the name and its symbol
        QString shown; ///< the name as it fits beside the symbol
        QRect icon;    ///< the symbol, 6 points after the shown name
    };

    // Measures the cell once for both users: paintName draws by it and isCut compares its shown
    // name with the whole one, so the tooltip and the painted ellipsis agree. `item` must still
    // hold its text and icon.
    static NameLayout nameLayout(const QStyleOptionViewItem& item) {
        QStyle* style = item.widget ? item.widget->style() : QApplication::style();
        // The style's own inset of item texts, so named rows with and without a symbol line up.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, item.widget) + 1;
        // With the decoration left on, the style would set room aside for the icon at the right
        // edge; the text rectangle has to span the whole cell, as the symbol is placed by hand.
        QStyleOptionViewItem bare(item);
        bare.features &= ~QStyleOptionViewItem::HasDecoration;
        const QRect text =
            style->subElementRect(QStyle::SE_ItemViewItemText, &bare, item.widget).adjusted(margin, 0, -margin, 0);
        const QSize iconSize = item.icon.isNull() ? QSize() : item.decorationSize;
        const int spacing = item.icon.isNull() ? 0 : 6;
        const QFontMetrics metrics(item.font);
        NameLayout out;
        out.text = text;
        // The symbol and its gap are taken off first: in 150 pixels with a symbol 16 wide, the
        // name gets 150 - 16 - 6 = 128. A cell narrower than the symbol gives 0 rather than a
        // negative width.
        out.shown =
            metrics.elidedText(item.text, Qt::ElideRight, std::max(0, text.width() - iconSize.width() - spacing));
        const int nameWidth = metrics.horizontalAdvance(out.shown);
        // Placed by the width of the name as shown, not by the room it had, and centred in height:
        // a 16 pixel symbol in a 24 pixel row starts 4 pixels down.
        out.icon = QRect(text.left() + nameWidth + spacing, text.top() + (text.height() - iconSize.height()) / 2,
                         iconSize.width(), iconSize.height());
        return out;
    }

    /// Whether the cell's text shows otherwise than whole on one line.
    static bool isCut(const QStyleOptionViewItem& item) {
        // A line break of any kind counts as cut without measuring, since a one-line cell cannot
        // show such a text as it stands.
        if (item.text.contains(QRegularExpression("[\\n\\r\\x{2028}\\x{2029}]"))) return true;
        if (item.index.column() == PluginTableModel::name) return nameLayout(item).shown != item.text;
        QStyle* style = item.widget ? item.widget->style() : QApplication::style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, item.widget) + 1;
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget);
        // The margin applies on both sides: a text rectangle of 100 pixels with a margin of 3
        // leaves 94 for the text.
        return QFontMetrics(item.font).horizontalAdvance(item.text) > text.width() - 2 * margin;
    }

    /// The name, then its issue symbol 6 points after it (not at the far end of a wide column). On a selected row
    /// the symbol keeps its colour on its own ground, as the badges do.
    void paintName(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        // Without a symbol the default painting will do; nameLayout uses the style's inset, so
        // both kinds of row start at the same place.
        if (item.icon.isNull()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The layout and the icon must be taken before the lines below clear them from the item.
        const NameLayout layout = nameLayout(item);
        const QIcon icon = item.icon;
        item.text.clear();
        item.icon = QIcon();
        item.features &= ~QStyleOptionViewItem::HasDecoration;
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        // Draws only the cell's background and selection now, as the text and the icon are gone
        // from the item.
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, option.widget);
        // The painter is shared with the cells painted after this one, so the font, pen and render
        // hint set here must not outlast the cell.
        painter->save();
        painter->setFont(item.font);
        const bool selected = item.state & QStyle::State_Selected;
        painter->setPen(item.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(
            QRect(layout.text.left(), layout.text.top(), layout.icon.left() - layout.text.left(), layout.text.height()),
            Qt::AlignLeft | Qt::AlignVCenter, layout.shown);
        if (selected) {
            QPainterPath ground;
            // Two pixels beyond the symbol on each side: a 16 pixel symbol gets a ground of 20.
            ground.addRoundedRect(QRectF(layout.icon.adjusted(-2, -2, 2, 2)), 4, 4);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->fillPath(ground, item.palette.color(QPalette::Base));
        }
        icon.paint(painter, layout.icon);
        painter->restore();
    }
};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame is drawn in its foreground role; this makes the line a mid tone instead of the
    // text colour.
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

// Runs one of Qt's input handlers and emits userSelected at most once, after the outermost handler
// has returned. Qt may call one handler from within another, as a double click can be passed on as
// a press: the depth then goes 1, 2, 1, 0, the flags are reset only on the way in from 0, and the
// signal waits for the return to 0. By then the view's selection is final.
template <typename Handle>
void PluginTableView::userInput(Handle handle) {
    if (inputDepth_++ == 0) commanded_ = replaces_ = false;
    handle();
    if (--inputDepth_ == 0 && commanded_) Q_EMIT userSelected(replaces_);
}

// Qt asks here what an event should do to the selection. The answer is passed on unchanged and
// only noted, which works even when the selected rows stay the same: a plain click on the one
// selected row emits no selectionChanged, yet still has to drop the hidden products from the
// selection.
QItemSelectionModel::SelectionFlags PluginTableView::selectionCommand(const QModelIndex& index,
                                                                      const QEvent* event) const {
    const QItemSelectionModel::SelectionFlags command = QTableView::selectionCommand(index, event);
    // Commands asked for outside an input event, such as those of a call from code, are not the
    // user's and leave the flags alone.
    if (inputDepth_ > 0 && command != QItemSelectionModel::NoUpdate) {
        commanded_ = true;
        // A plain click commands a clear and select, so it replaces; a Ctrl click toggles one row
        // without the clear bit, so it adds to what is selected. Once set, the flag holds for the
        // rest of the event.
        if (command & QItemSelectionModel::Clear) replaces_ = true;
    }
    return command;
}

void PluginTableView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        Q_EMIT deletePressed();
        event->accept();
        return;
    }
    // Select All sets both flags inside the handler, because userInput resets them before it and
    // reads them right after it.
    userInput([&] {
        QTableView::keyPressEvent(event);
        // Select All takes every row shown, and only those.
        if (event->matches(QKeySequence::SelectAll)) commanded_ = replaces_ = true;
    });
}

// The right button opens the context menu and nothing else: Qt's own right press would select the row under it.
void PluginTableView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    userInput([&] { QTableView::mousePressEvent(event); });
}

void PluginTableView::mouseReleaseEvent(QMouseEvent* event) {
    // Qt was not shown the press, so it must not see the release that belongs to it either.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    userInput([&] { QTableView::mouseReleaseEvent(event); });
}

void PluginTableView::mouseMoveEvent(QMouseEvent* event) {
    // A move has no button of its own, so the buttons held down are tested. With the right one
    // among them nothing is dragged or selected, even if the left is down too.
    if (event->buttons() & Qt::RightButton) {
        event->accept();
        return;
    }
    userInput([&] { QTableView::mouseMoveEvent(event); });
}

void PluginTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    userInput([&] { QTableView::mouseDoubleClickEvent(event); });
}

PluginTable::PluginTable(LibraryStore& store, AppUpdater& updater,
                         std::function<void(std::vector<PluginProduct>)> onUninstall, QWidget* parent)
    : QWidget(parent), store_(store), updater_(updater), onUninstall_(std::move(onUninstall)) {
    setObjectName("pluginTable");
    model_ = new PluginTableModel(this);
    view_ = new PluginTableView(this);
    view_->setObjectName("pluginTableView");
    view_->setModel(model_);
    // cellToolTip casts the view's delegate to this type, so another delegate here means changing
    // that method as well.
    view_->setItemDelegate(new PluginTableDelegate(view_));
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setShowGrid(false);
    view_->setAlternatingRowColors(true);
    view_->setWordWrap(false);
    view_->setTextElideMode(Qt::ElideRight);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setDefaultSectionSize(24);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table for the window's next part; the arrow keys move between its rows.
    view_->setTabKeyNavigation(false);
    QHeaderView* header = view_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setHighlightSections(false);
    // The header knows a single minimum for all its sections, so it gets the smallest, 60;
    // fitColumns keeps each column to its own.
    header->setMinimumSectionSize(*std::min_element(std::begin(kMinimumWidth), std::end(kMinimumWidth)));
    header->setStretchLastSection(false);
    // Room for the frame on both sides and for the scroll bar, so that the columns still fit when
    // it appears.
    int tableMinimum = 2 * view_->frameWidth() + view_->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < PluginTableModel::columnCount_; ++c) {
        // The model has to be set by now, as columnMinimum measures its header texts. These
        // resizes come before sectionResized is connected, so they do not count as the user's.
        preferredWidth_.push_back(std::max(columnMinimum(c), kIdealWidth[c]));
        header->resizeSection(c, preferredWidth_.back());
        tableMinimum += columnMinimum(c);
    }
    // Every column fits at its minimum width, so the window's minimum size leaves no column cut.
    view_->setMinimumWidth(tableMinimum);
    // The name takes the width the other columns leave, so names are cut only when the window is narrow; the user
    // widens the others.
    header->setSectionResizeMode(PluginTableModel::name, QHeaderView::Fixed);
    // Only a resize by the user gets past the flag. The new width is remembered, raised to the
    // column's minimum if need be, and the name then takes up the difference.
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        if (fitting_) return;
        preferredWidth_[static_cast<size_t>(column)] = std::max(size, columnMinimum(column));
        fitColumns();
    });
    // The viewport is watched rather than the table, because it also changes its width when the
    // vertical scroll bar comes or goes.
    view_->viewport()->installEventFilter(this);

    scanning_ = new ScanningView(store_, this);
    empty_ = new EmptyStateView(this);
    banner_ = new UpdateBanner(store_, updater_, this);
    bannerDivider_ = divider(this);
    status_ = new StatusBar(store_, this);

    // The table and both overlays share one grid cell. The overlays are created after the view and
    // so lie above it; refreshOverlay decides which of them shows.
    auto* stack = new QGridLayout;
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(view_, 0, 0);
    stack->addWidget(scanning_, 0, 0, Qt::AlignCenter);
    stack->addWidget(empty_, 0, 0, Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(stack, 1);
    layout->addWidget(divider(this));
    layout->addWidget(banner_);
    layout->addWidget(bannerDivider_);
    layout->addWidget(status_);

    // A click changes only the store's order; the arrow in the header follows through
    // sortOrderChanged.
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        store_.setSortOrder(sortOrderAfterClick(store_.sortOrder(), PluginTableModel::sortColumn(section)));
    });
    // A change the user makes is written when the event that made it is done, knowing whether it replaced the
    // selection; any other change of the view's selection adds to what is hidden.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!view_->isHandlingInput()) userChangedSelection(false);
    });
    connect(view_, &PluginTableView::userSelected, this, &PluginTable::userChangedSelection);
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = contextMenu(pos);
        // popup returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(view_->viewport()->mapToGlobal(pos));
    });
    connect(view_, &PluginTableView::deletePressed, this, [this] { onUninstall_(store_.selectedProducts()); });
    connect(&store_, &LibraryStore::rowsChanged, this, &PluginTable::reload);
    connect(&store_, &LibraryStore::selectionChanged, this, [this] {
        reselect();
        status_->setRows(model_->rows());
    });
    connect(&store_, &LibraryStore::sortOrderChanged, this, &PluginTable::refreshSortIndicator);
    connect(&store_, &LibraryStore::isScanningChanged, this, &PluginTable::refreshOverlay);
    connect(&store_, &LibraryStore::productsChanged, this, &PluginTable::refreshOverlay);
    connect(&updater_, &AppUpdater::phaseChanged, this,
            [this] { bannerDivider_->setVisible(updater_.readyUpdate().has_value()); });
    bannerDivider_->setVisible(updater_.readyUpdate().has_value());
    // The signals connected above report only later changes; these calls bring in the state the
    // store already has.
    refreshSortIndicator();
    reload();
}

// A member of the view because initViewItemOption is protected. It gives the delegate the same
// font, palette and cell rectangle to measure with as painting has.
QStyleOptionViewItem PluginTableView::itemOption(const QModelIndex& index) const {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    return option;
}

QString PluginTable::cellToolTip(int row, int column) const {
    const QModelIndex index = model_->index(row, column);
    return static_cast<const PluginTableDelegate*>(view_->itemDelegate())->toolTip(view_->itemOption(index), index);
}

// A header text wider than the fixed minimum wins, so a long translation still fits its column.
int PluginTable::columnMinimum(int column) const {
    return std::max(kMinimumWidth[column], view_->horizontalHeader()->sectionSizeHint(column));
}

// Gives the other columns their preferred widths and the name the rest. Suppose the name comes
// first, no header needs more room and the preferences are the ideal widths: the others want 616,
// so a viewport of 900 leaves the name 284. A viewport of 700 lacks 150 + 616 - 700 = 66, which
// the others give up, and the name gets its minimum of 150. The preferences stay untouched, so a
// wider window brings the old widths back.
void PluginTable::fitColumns() {
    QHeaderView* header = view_->horizontalHeader();
    const int nameColumn = PluginTableModel::name;
    std::vector<int> widths(preferredWidth_.size());
    int others = 0;
    int spare = 0; // what the other columns can give up
    for (int c = 0; c < PluginTableModel::columnCount_; ++c) {
        if (c == nameColumn) continue;
        widths[c] = std::max(preferredWidth_[c], columnMinimum(c));
        others += widths[c];
        spare += widths[c] - columnMinimum(c);
    }
    const int available = view_->viewport()->width();
    const int nameMinimum = columnMinimum(nameColumn);
    // Capped at what the columns can give: with a spare of 152, a lack of 200 takes just 152 and
    // leaves each of them at its minimum.
    if (const int lacking = std::min(spare, nameMinimum + others - available); lacking > 0) {
        // Each column gives up its share of what is lacking, in proportion to what it can give.
        int given = 0;
        for (int c = 0; c < PluginTableModel::columnCount_; ++c) {
            if (c == nameColumn || spare == 0) continue;
            // Multiplied before it is divided, in a wider type so that the product cannot
            // overflow. The division rounds down: for a lack of 66 out of 152, the six shares are
            // 13, 35, 9, 1, 2 and 3, together 63.
            const int share =
                static_cast<int>(static_cast<long long>(lacking) * (widths[c] - columnMinimum(c)) / spare);
            widths[c] -= share;
            given += share;
        }
        // Takes what the rounding left over, here 3, starting from the last column and never going
        // below a minimum.
        for (int c = PluginTableModel::columnCount_ - 1; c >= 0 && given < lacking; --c) {
            if (c == nameColumn) continue;
            const int more = std::min(lacking - given, widths[c] - columnMinimum(c));
            widths[c] -= more;
            given += more;
        }
        others -= given;
    }
    // When even the minimums do not fit, the name keeps its own and the columns together are wider
    // than the viewport.
    widths[nameColumn] = std::max(nameMinimum, available - others);
    // resizeSection emits sectionResized; without the flag the handler would store the squeezed
    // widths as the user's preference and call this method again.
    const QScopedValueRollback<bool> fitting(fitting_, true);
    for (int c = 0; c < PluginTableModel::columnCount_; ++c)
        if (header->sectionSize(c) != widths[c]) header->resizeSection(c, widths[c]);
}

bool PluginTable::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed: it goes on to the viewport, which needs it for its own layout.
    if (watched == view_->viewport() && event->type() == QEvent::Resize) fitColumns();
    return QWidget::eventFilter(watched, event);
}

void PluginTable::reload() {
    // The rows are computed once per change; the table and the status bar read that one list.
    syncing_ = true;
    // Selection changes that the new rows cause in the view are ignored while syncing_ is set, so
    // they cannot empty the store's selection.
    model_->setRows(store_.rows());
    reselect();
    syncing_ = false;
    status_->setRows(model_->rows());
    // Has to come after setRows, since it reads the model's rows to choose the overlay.
    refreshOverlay();
}

void PluginTable::reselect() {
    // A model reset clears the view's selection; the store's selection (hidden products included) is the truth,
    // so the visible selected rows are selected again without writing anything back.
    const bool wasSyncing = syncing_;
    syncing_ = true;
    QItemSelection selection;
    const auto& rows = model_->rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!store_.selection().count(rows[i].id())) continue;
        const int r = static_cast<int>(i);
        // The range spans every column, because selectedRows, which userChangedSelection reads,
        // returns only rows selected in full.
        selection.select(model_->index(r, 0), model_->index(r, PluginTableModel::columnCount_ - 1));
    }
    // With no row to select this still clears what the view had.
    view_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // Put back rather than set to false: reload calls this within its own guarded stretch, which
    // must stay guarded.
    syncing_ = wasSyncing;
}

// Suppose a, b and c are selected and a filter hides c. A Ctrl click on d stores a, b, c and d,
// while a plain click on d replaces everything and stores d alone.
void PluginTable::userChangedSelection(bool replaces) {
    if (syncing_) return;
    // The user's own change: the selected visible rows, plus, when the change adds to the selection, the selected
    // products that are hidden now.
    std::set<std::string> selection;
    if (!replaces) {
        std::set<std::string> visible;
        for (const PluginRow& row : model_->rows()) visible.insert(row.id());
        for (const std::string& id : store_.selection())
            if (!visible.count(id)) selection.insert(id);
    }
    for (const QModelIndex& index : view_->selectionModel()->selectedRows())
        selection.insert(model_->rows()[static_cast<size_t>(index.row())].id());
    // When the store answers with selectionChanged, reselect runs under syncing_, so the update
    // does not come back here.
    store_.setSelection(std::move(selection));
}

// The order of the cases decides. A scan covers the table only while no product is known; a rescan
// leaves the known rows in view. With no rows, a search text is named as the cause before the
// filters, even if both are active.
void PluginTable::refreshOverlay() {
    const bool hasRows = !model_->rows().empty();
    const bool hasProducts = !store_.products().empty();
    if (store_.isScanning() && !hasProducts) {
        overlay_ = "scanning";
    } else if (hasRows) {
        overlay_ = "";
    } else if (hasProducts && !store_.search().empty()) {
        overlay_ = "searchEmpty";
    } else if (hasProducts) {
        overlay_ = "noResults";
    } else {
        overlay_ = "noPlugins";
    }
    scanning_->setVisible(overlay_ == "scanning");
    if (overlay_ == "searchEmpty") {
        empty_->show("magnifyingglass", localized("No Results for “%@”", {store_.search()}),
                     localized("Check the spelling or try a new search."));
    } else if (overlay_ == "noResults") {
        empty_->show("line.3.horizontal.decrease.circle", localized("No results"),
                     localized("No plugin matches the active filters."));
    } else if (overlay_ == "noPlugins") {
        empty_->show("puzzlepiece.extension", localized("No plugins found"),
                     localized("The plugin folders on this Mac are empty."));
    } else {
        empty_->hide();
    }
}

void PluginTable::refreshSortIndicator() {
    // With no sort order the header keeps the arrow it has. Otherwise the first comparator is the
    // leading one, and it alone is shown.
    if (store_.sortOrder().empty()) return;
    const SortComparator& lead = store_.sortOrder().front();
    view_->horizontalHeader()->setSortIndicator(PluginTableModel::column(lead.column),
                                                lead.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Builds the menu and leaves showing and deleting it to the caller. A position below the last row
// has no index, so `clicked` stays empty.
QMenu* PluginTable::contextMenu(const QPoint& pos) {
    const QModelIndex index = view_->indexAt(pos);
    std::optional<std::string> clicked;
    if (index.isValid()) clicked = model_->rows()[static_cast<size_t>(index.row())].id();
    // A click on a selected row acts on the selected rows shown, never on a selected product the rows hide.
    std::set<std::string> shownSelection;
    for (const PluginProduct& product : store_.selectedProducts()) shownSelection.insert(product.id);
    const TableMenu menu = TableMenu::forIds(store_, TableMenu::idsForClick(shownSelection, clicked));
    auto* out = new QMenu(this);
    out->setObjectName("tableMenu");
    if (menu.path) {
        // Copied into the actions, which run after this method has returned and its local menu
        // description is gone.
        const std::string path = *menu.path;
        out->addAction(PlatformNames::text("Show in Finder"), this, [this, path] { showInFileManager(path, this); })
            ->setObjectName("showInFinder");
        out->addAction(localized("Copy Path"), this,
                       [path] { QGuiApplication::clipboard()->setText(QString::fromStdString(path)); })
            ->setObjectName("copyPath");
        out->addSeparator();
    }
    // Also held by value: the action uninstalls the products the menu was opened for, even if the
    // selection changes while it is open.
    const std::vector<PluginProduct> targets = menu.targets;
    out->addAction(menu.uninstallTitle, this, [this, targets] { onUninstall_(targets); })->setObjectName("uninstall");
    return out;
}

void PluginTable::showInFileManager(const std::string& path, QWidget* parent) {
    // Without a parent, the application's active window stands in for it.
    FileReveal::reveal(path, parent ? parent : QApplication::activeWindow());
}

} // namespace morvanel
