/*
 * Lists past moves to the Trash with their items and a way to restore them, following a
 * HistorySession and its store. Showing the sheet asks the session to reload; a changed history, a
 * change in whether it can be read, or a changed busy record then leads to rebuild(), which
 * discards the rows and makes new ones. Because rows are short-lived, the sheet remembers in
 * expanded_, by record id, which ones are open. A click on "Restore" goes through the row's
 * callback to the session, whose busy and outcome signals bring the effects back to the sheet.
 */
#include "Morvanel/Views/Sheets/History/HistorySheet.h"

#include "Morvanel/Model/Inspector/InspectorTexts.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Text/Count.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "Morvanel/Views/Support/ValueLabel.h"
#include "MorvanelCore/Support/Format.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace morvanel {
namespace {

/// The date of a record: abbreviated date and short time, in the order of the user's locale.
QString recordDate(Date date) {
    const QLocale locale;
    // QDateTime counts whole milliseconds since 1970, so anything finer is dropped.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms);
    const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
    // Only the order of the two letters matters. "M/d/yy" has M at 0 and d at 2, so the month goes
    // first; "dd.MM.yyyy" has d at 0 and M at 3, so the day does. If either letter is missing, the
    // day goes first.
    const qsizetype month = shortFormat.indexOf(QLatin1Char('M'));
    const qsizetype day = shortFormat.indexOf(QLatin1Char('d'));
    const bool monthFirst = month >= 0 && day >= 0 && month < day;
    return locale.toString(when.date(), monthFirst ? QStringLiteral("MMM d, yyyy") : QStringLiteral("d MMM yyyy")) +
           QStringLiteral(", ") + locale.toString(when.time(), QLocale::ShortFormat);
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

/// The placeholder of an empty history, or of a history that cannot be read now; its texts are set by the sheet.
QWidget* placeholder(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName("placeholder");
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(8);
    // This stretch and the equal one at the end keep the texts in the vertical middle.
    layout->addStretch(1);
    auto* symbol = new QLabel(box);
    // showPlaceholder() finds the three labels by their object names, so a name changed here must
    // be changed there too.
    symbol->setObjectName("placeholderSymbol");
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    QLabel* title = plainLabel({}, box);
    title->setObjectName("placeholderTitle");
    title->setFont(SheetFonts::title3(box->font()));
    layout->addWidget(title, 0, Qt::AlignHCenter);
    QLabel* description = plainLabel({}, box, Icons::Tint::secondary);
    description->setObjectName("placeholderDescription");
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignHCenter);
    layout->addWidget(description);
    layout->addStretch(1);
    return box;
}

} // namespace

// ---- HistoryRow ----

QString HistoryRow::state(const TrashedItem& item) {
    return historyItemState(item);
}

QString HistoryRow::summary(const HistoryRecord& record) {
    return localized("%@ · %@ · %@",
                     {recordDate(record.date), Count::items(static_cast<long long>(record.items.size())),
                      Format::bytes(record.totalSize())});
}

// A row is a snapshot: whether it is busy, locked or restored is settled here and doesn't change
// later. The sheet replaces the row when any of that changes.
HistoryRow::HistoryRow(const HistoryRecord& record, bool isBusy, bool isLocked, bool expanded,
                       std::function<void()> onRestore, QWidget* parent)
    : QWidget(parent) {
    setObjectName("historyRow");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 16, 8);
    column->setSpacing(6);

    auto* label = new QHBoxLayout;
    auto* disclosure = new QToolButton(this);
    disclosure->setObjectName("disclosure");
    disclosure->setAutoRaise(true);
    disclosure->setArrowType(Qt::RightArrow);
    disclosure->setToolTip(localized("Show the items"));
    label->addWidget(disclosure, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // A title of any length keeps the row to the sheet's width: cut at its end, whole in its tooltip.
    auto* title = new ValueLabel(qs(record.title), this, 1, Qt::ElideRight);
    title->setTextInteractionFlags(Qt::NoTextInteraction);
    title->setObjectName("recordTitle");
    QFont medium = font();
    medium.setWeight(QFont::Medium);
    title->setFont(medium);
    texts->addWidget(title);
    QLabel* line = captionLabel(summary(record), "summary", this);
    texts->addWidget(line);
    label->addLayout(texts, 1);
    // A row shows one of three things, and busy comes first. While record A is being restored, A
    // has the spinner, a fully restored B says "Restored", and C has a "Restore" button that is
    // disabled because isLocked is true.
    if (isBusy) {
        auto* spinner = new QProgressBar(this);
        spinner->setObjectName("spinner");
        // An empty range makes the bar a busy indicator, as there is no progress to measure.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedWidth(48);
        label->addWidget(spinner, 0, Qt::AlignVCenter);
    } else if (record.isFullyRestored()) {
        QLabel* restored = captionLabel(localized("Restored"), "restored", this);
        label->addWidget(restored, 0, Qt::AlignVCenter);
    } else {
        QPushButton* restore = sheetButton(localized("Restore"), "restore", this);
        restore->setEnabled(!isLocked);
        // The callback is called without a check, so the caller has to pass a function that isn't
        // empty.
        connect(restore, &QPushButton::clicked, this, [onRestore = std::move(onRestore)] { onRestore(); });
        label->addWidget(restore, 0, Qt::AlignVCenter);
    }
    column->addLayout(label);

    items_ = new QWidget(this);
    items_->setObjectName("items");
    auto* lines = new QVBoxLayout(items_);
    // Lines the paths up with the title. `label` has no spacing of its own and inherits the
    // column's 6, which is why it must be added to the column before this line; a disclosure
    // button 20 wide then gives an indent of 26.
    lines->setContentsMargins(disclosure->sizeHint().width() + label->spacing(), 0, 0, 0);
    lines->setSpacing(3);
    for (const TrashedItem& item : record.items) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* path = new ElidedLabel(qs(item.originalPath), items_);
        path->setObjectName("itemPath");
        path->setFont(SheetFonts::caption(font()));
        setPlainToolTip(path, qs(item.originalPath));
        row->addWidget(path, 1);
        QLabel* itemState = captionLabel(state(item), "itemState", items_);
        row->addWidget(itemState);
        lines->addLayout(row);
    }
    column->addWidget(items_);

    connect(disclosure, &QToolButton::clicked, this, [this] { setExpanded(!isExpanded()); });
    // The opening state is set directly and not through setExpanded(), so making a row emits no
    // expandedChanged.
    disclosure->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    items_->setVisible(expanded);
}

bool HistoryRow::isExpanded() const {
    // isHidden() rather than isVisible(): the latter is also false while the sheet itself isn't on
    // screen, and an open row would then count as closed.
    return !items_->isHidden();
}

void HistoryRow::setExpanded(bool expanded) {
    findChild<QToolButton*>("disclosure")->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    // With no change there is no signal, so expandedChanged always means that the state really
    // flipped.
    if (isExpanded() == expanded) return;
    items_->setVisible(expanded);
    Q_EMIT expandedChanged(expanded);
}

// ---- HistorySheet ----

HistorySheet::HistorySheet(LibraryStore& store, QWidget* parent) : HistorySheet(new HistorySession(store), parent) {}

HistorySheet::HistorySheet(HistorySession* session, QWidget* parent) : QDialog(parent), session_(session) {
    // The sheet takes ownership: as its child, the session is deleted together with it. Whoever
    // passes one in must not delete it.
    session_->setParent(this);
    setObjectName("historySheet");
    setWindowTitle(localized("History"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(680, 520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel* title = plainLabel(localized("History"), this);
    title->setObjectName("title");
    title->setFont(SheetFonts::title2(font()));
    auto* header = new QVBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->addWidget(title);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    content_ = new QStackedLayout;
    placeholder_ = placeholder(this);
    // The placeholder is added first and the scroll area second, which makes them pages 0 and 1;
    // rebuild() chooses between them by these numbers.
    content_->addWidget(placeholder_);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("list");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* listBox = new QWidget(scroll);
    list_ = new QVBoxLayout(listBox);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(0);
    // This stretch stays the last item for good. It pushes a few rows to the top, and rebuild()
    // leaves it in place by clearing down to one item and inserting before it.
    list_->addStretch(1);
    scroll->setWidget(listBox);
    content_->addWidget(scroll);
    layout->addLayout(content_, 1);
    layout->addWidget(divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    outcomeLabel_ = plainLabel({}, this, Icons::Tint::secondary);
    outcomeLabel_->setObjectName("outcome");
    outcomeLabel_->setFont(SheetFonts::callout(font()));
    outcomeLabel_->setWordWrap(true);
    // The sheet has a fixed size, so a long outcome would take its height from the list; three
    // lines are the most it gets.
    outcomeLabel_->setMaximumHeight(QFontMetrics(outcomeLabel_->font()).lineSpacing() * 3);
    outcomeLabel_->hide();
    footer->addWidget(outcomeLabel_, 1);
    footer->addStretch(0);
    auto* close = new QPushButton(localized("Close"), this);
    close->setObjectName("close");
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(close, 0, Qt::AlignVCenter);
    layout->addLayout(footer);

    connect(&session_->store(), &LibraryStore::historyChanged, this, &HistorySheet::rebuild);
    connect(&session_->store(), &LibraryStore::historyUnreadableChanged, this, &HistorySheet::rebuild);
    connect(session_, &HistorySession::busyChanged, this, &HistorySheet::rebuild);
    connect(session_, &HistorySession::outcomeChanged, this, &HistorySheet::showOutcome);
    // The signals report only later changes, so what the session and store already hold is drawn
    // once by hand.
    rebuild();
    showOutcome();
}

void HistorySheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimized window
    // returns. Only a show by the program itself reloads the history.
    if (!event->spontaneous()) session_->reload();
}

void HistorySheet::rebuild() {
    // The old rows go later: the click that asked for this may come from one of their buttons.
    while (list_->count() > 1) {
        QWidget* old = list_->takeAt(0)->widget();
        // deleteLater() leaves the widget alive until control returns to the event loop; unless
        // hidden, it would still be seen among the new rows.
        old->hide();
        old->deleteLater();
    }
    // The pointers refer to widgets that are about to be deleted.
    rows_.clear();
    const std::vector<HistoryRecord>& history = session_->store().history();
    const std::optional<std::string>& unreadable = session_->store().historyUnreadable();
    const std::optional<UUID>& busy = session_->busy();
    // The next free place ahead of the stretch. Without a notice the first row goes to 0 and its
    // divider to 1; with one they go to 1 and 2.
    int at = 0;
    // A history that cannot be read now is never shown as empty: the placeholder says so, and a list read before
    // says that it may not be the whole history.
    if (unreadable && !history.empty()) {
        auto* notice =
            new Notice("exclamationmark.triangle.fill", Icons::Tint::orange,
                       localized("History can't be read now: %@. The list is as it was last read.", {qs(*unreadable)}),
                       list_->parentWidget());
        notice->setObjectName("unreadable");
        auto* box = new QWidget(list_->parentWidget());
        auto* margins = new QVBoxLayout(box);
        margins->setContentsMargins(12, 8, 16, 8);
        margins->addWidget(notice);
        list_->insertWidget(at++, box);
    }
    for (const HistoryRecord& record : history) {
        // Comparing the optional with an id is false when nothing is busy, while has_value() locks
        // the "Restore" buttons of all rows during any restore. The callback holds its own copy of
        // the record, since the store's history may be replaced while the row still exists.
        auto* row = new HistoryRow(
            record, busy == record.id, busy.has_value(), expanded_.count(record.id) > 0,
            [this, record] { restore(record); }, list_->parentWidget());
        // Keeps expanded_ current, so that the next rebuild opens the same rows again; the id is
        // enough for that, whatever becomes of the record.
        connect(row, &HistoryRow::expandedChanged, this, [this, id = record.id](bool expanded) {
            if (expanded)
                expanded_.insert(id);
            else
                expanded_.erase(id);
        });
        rows_ << row;
        list_->insertWidget(at++, row);
        list_->insertWidget(at++, divider(list_->parentWidget()));
    }
    // The placeholder's texts are renewed only when it is about to be shown, in the same pass that
    // switches to its page.
    if (history.empty()) showPlaceholder(unreadable);
    content_->setCurrentIndex(history.empty() ? 0 : 1);
}

void HistorySheet::showPlaceholder(const std::optional<std::string>& unreadable) {
    const QString symbol = unreadable ? QStringLiteral("exclamationmark.triangle.fill") : "clock.arrow.circlepath";
    const Icons::Tint tint = unreadable ? Icons::Tint::orange : Icons::Tint::secondary;
    // The picture is drawn anew each time, so it matches the palette and the pixel ratio of the
    // screen at that moment.
    placeholder_->findChild<QLabel*>("placeholderSymbol")
        ->setPixmap(Icons::pixmap(symbol, Icons::color(tint, palette()), 44, devicePixelRatioF()));
    placeholder_->findChild<QLabel*>("placeholderTitle")
        ->setText(unreadable ? localized("History can't be read now") : localized("No uninstalls"));
    placeholder_->findChild<QLabel*>("placeholderDescription")
        ->setText(unreadable ? qs(*unreadable)
                             : localized("What you move to the Trash from here will appear in this list."));
}

void HistorySheet::showOutcome() {
    const std::optional<QString>& outcome = session_->outcome();
    // Without an outcome the text is emptied as well as hidden, so no earlier message is left in
    // the label.
    outcomeLabel_->setText(outcome.value_or(QString()));
    outcomeLabel_->setVisible(outcome.has_value());
}

void HistorySheet::restore(const HistoryRecord& record) {
    // `record` is the copy inside the clicked row's callback. If the session reports itself busy
    // during this call, rebuild() discards that row, and the reference stays good only because the
    // row is deleted later and not at once.
    session_->restore(record);
}

} // namespace morvanel
