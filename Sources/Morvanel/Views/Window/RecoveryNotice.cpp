/*
 * Shows the notes of a `RecoverySession` as a short scrolling list under a heading, a summary line
 * and a Close button. The session holds the notes; its `notesChanged` signal runs `refresh`, which
 * copies them into the model and then sets the summary, the list's height and the widget's
 * visibility. The model puts the faults first and hands out each row's texts and fault flag by
 * role, which the delegate reads back to paint two lines.
 */
#include "Morvanel/Views/Window/RecoveryNotice.h"

#include "Morvanel/Model/Sessions/RecoverySession.h"
#include "Morvanel/Model/Text/Count.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"

#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace morvanel {
namespace {

/// Paints one item: its path, shortened in the middle, over its sentence, shortened at its end, both in caption
/// size; the sentence in red for a fault and in the secondary colour otherwise. Every row is as high as two lines,
/// so the list lays out thousands of rows without measuring them; the whole texts are the row's tooltip.
class NoteDelegate : public QStyledItemDelegate {
public:
    explicit NoteDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

    static constexpr int kGap = 1;     ///< between the two lines
    static constexpr int kPadding = 4; ///< above and below a row

    /// The height of every row, for rows in `font`.
    static int rowHeight(const QFont& font) {
        return 2 * QFontMetrics(SheetFonts::caption(font)).height() + kGap + 2 * kPadding;
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // The index plays no part, which is what lets the list treat its items as uniform.
        return {QFontMetrics(SheetFonts::caption(option.font)).averageCharWidth() * 40, rowHeight(option.font)};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QFont font = SheetFonts::caption(option.font);
        const QFontMetrics metrics(font);
        const QRect area = option.rect.adjusted(0, kPadding, 0, -kPadding);
        const QRect first(area.left(), area.top(), area.width(), metrics.height());
        // `bottom()` is the last pixel inside a QRect, hence the + 1: a first line at 4 with
        // height 14 ends at 17, and the second starts at 19, leaving pixel 18 as the gap.
        const QRect second(area.left(), first.bottom() + 1 + kGap, area.width(), metrics.height());
        const bool fault = index.data(RecoveryNotesModel::faultRole).toBool();
        // The view paints its rows with one painter, so the font and pen set here must not leak
        // into the next row.
        painter->save();
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(first, Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, first.width()));
        painter->setPen(Icons::color(fault ? Icons::Tint::red : Icons::Tint::secondary, option.palette));
        painter->drawText(
            second, Qt::AlignLeft | Qt::AlignVCenter,
            metrics.elidedText(index.data(RecoveryNotesModel::messageRole).toString(), Qt::ElideRight, second.width()));
        painter->restore();
    }
};

} // namespace

// ---- RecoveryNotesModel ----

void RecoveryNotesModel::setNotes(const std::vector<OperationFailure>& notes) {
    beginResetModel();
    rows_.clear();
    rows_.reserve(notes.size());
    faults_ = 0;
    // One pass for the faults, then one for the rest, keeps the given order within each group:
    // notes A, B (fault), C, D (fault) become B, D, A, C, with `faults_` at 2.
    for (const bool faults : {true, false}) {
        for (const OperationFailure& note : notes) {
            if (RecoverySession::isFault(note) != faults) continue;
            rows_.push_back({QString::fromStdString(note.path), QString::fromStdString(note.message), faults});
            faults_ += faults ? 1 : 0;
        }
    }
    endResetModel();
}

QString RecoveryNotesModel::summary() const {
    const auto total = static_cast<long long>(rows_.size());
    if (faults_ == 0) return Count::items(total);
    return localized("%@, %lld of them not put in order (listed first)", {Count::items(total), faults_});
}

int RecoveryNotesModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so a valid parent has none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant RecoveryNotesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return row.path;
    case messageRole: return row.message;
    case faultRole: return row.fault;
    case Qt::ToolTipRole: return plainToolTip(row.path + QLatin1Char('\n') + row.message);
    // Assistive technology gets both lines as one text, since the display role alone carries just
    // the path.
    case Qt::AccessibleTextRole: return row.path + QStringLiteral(": ") + row.message;
    default: return {};
    }
}

// ---- RecoveryNotice ----

RecoveryNotice::RecoveryNotice(RecoverySession& session, QWidget* parent)
    : QWidget(parent), session_(session), model_(this) {
    setObjectName("recoveryNotice");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(6);

    auto* head = new QHBoxLayout();
    auto* notice = new Notice("clock.arrow.circlepath", Icons::Tint::blue,
                              localized("Morvanel put in order what an interrupted operation left behind:"), this);
    notice->setObjectName("recoveryHeading");
    head->addWidget(notice, 1);
    QPushButton* close = sheetButton(localized("Close"), "closeRecovery", this);
    head->addWidget(close, 0, Qt::AlignTop);
    layout->addLayout(head);

    summary_ = captionLabel({}, "recoverySummary", this);
    layout->addWidget(summary_);

    // A long list scrolls within a few rows' height, so the library stays in view.
    list_ = new QListView(this);
    list_->setObjectName("recoveredItems");
    list_->setModel(&model_);
    // A view does not take ownership of its delegate, so the list is made its parent.
    list_->setItemDelegate(new NoteDelegate(list_));
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setFrameShape(QFrame::NoFrame);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAccessibleName(localized("Items"));
    layout->addWidget(list_);

    // Closing does not hide the widget directly: it hides in `refresh`, when the session signals a
    // change and has no notes left.
    connect(close, &QPushButton::clicked, &session_, &RecoverySession::dismiss);
    connect(&session_, &RecoverySession::notesChanged, this, &RecoveryNotice::refresh);
    // Picks up notes the session may already hold, and hides the widget from the start when there
    // are none.
    refresh();
}

void RecoveryNotice::refresh() {
    const std::vector<OperationFailure>& notes = session_.notes();
    model_.setNotes(notes);
    summary_->setText(model_.summary());
    // As high as its rows, up to five of them.
    const int rows = std::clamp(model_.rowCount(), 1, 5);
    // Eight notes give five rows' height and the rest scroll; no notes still count as one row,
    // though the widget is then hidden.
    list_->setFixedHeight(rows * NoteDelegate::rowHeight(list_->font()) + 2 * list_->frameWidth());
    setVisible(!notes.empty());
}

} // namespace morvanel
