/*
 * Builds the widgets around the table: the status line, the scan progress, the empty state and the
 * update banner. Apart from the empty state, each connects to signals of the store or the updater,
 * reads the current state again in its refresh method, and calls that method once when
 * constructed, so it starts out right without waiting for a signal. The summary line and the empty
 * state's content are handed in by a caller instead. Store and updater are kept as references and
 * must outlive the widgets.
 */
#include "Morvanel/Views/Table/TableParts.h"

#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Library/StatusSummary.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Support/Icons.h"
#include "Morvanel/Views/Support/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvanel {
namespace {

QLabel* namedLabel(const QString& name, QWidget* parent) {
    QLabel* label = plainLabel({}, parent);
    label->setObjectName(name);
    return label;
}

/// One line of plain text, cut at its end with an ellipsis to the width it gets.
class EndElidedLabel final : public QLabel {
public:
    explicit EndElidedLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        // With an ignored horizontal policy the layout may make the label narrower than its text;
        // otherwise a long sentence would set a minimum width for the whole window.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    const QString& fullText() const { return full_; }
    void setFullText(const QString& text) {
        full_ = text;
        refresh();
    }
    // Measures the full text, not the cut one, so the width asked for stays the same however short
    // the label is cut.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full_), QLabel::sizeHint().height()}; }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Cuts again from the full text at each new width, so a label that grows shows its lost words
    // again.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refresh();
    }

private:
    void refresh() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width())); }
    // The uncut text; `text()` of the label returns only what is shown.
    QString full_;
};

// Gives a widget the secondary text colour and, on request, a scaled font: a scale of 0.9 turns 10
// points into 9. The font has to be sized in points, since `pointSizeF()` is -1 for one sized in
// pixels.
void secondary(QWidget* widget, qreal scale = 1) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, Icons::color(Icons::Tint::secondary, p));
    widget->setPalette(p);
    if (scale != 1) {
        QFont f = widget->font();
        f.setPointSizeF(f.pointSizeF() * scale);
        widget->setFont(f);
    }
}

} // namespace

StatusBar::StatusBar(LibraryStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName("statusBar");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(6);
    summary_ = namedLabel("statusSummary", this);
    secondary(summary_, 0.9);
    busy_ = new QProgressBar(this);
    busy_->setObjectName("statusBusy");
    // An equal minimum and maximum of 0 make the bar show a running busy animation instead of a
    // share done.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(48, 8);
    layout->addWidget(summary_);
    layout->addWidget(busy_);
    layout->addStretch(1);
    // Visibility depends on both the scan and the products, so either signal has to refresh it:
    // products that arrive while a first scan still runs make the bar appear.
    connect(&store_, &LibraryStore::isScanningChanged, this, &StatusBar::refreshBusy);
    connect(&store_, &LibraryStore::productsChanged, this, &StatusBar::refreshBusy);
    refreshBusy();
}

// The total and the selected count come from the store at this moment. No signal connected here
// renews the text, so it has to be called after a selection change as well as after new rows.
void StatusBar::setRows(const std::vector<PluginRow>& rows) {
    summary_->setText(statusSummary(rows, store_.products().size(), store_.selectedCount()));
}

QString StatusBar::summary() const {
    return summary_->text();
}

void StatusBar::refreshBusy() {
    busy_->setVisible(store_.isScanning() && !store_.products().empty());
}

ScanningView::ScanningView(LibraryStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName("scanningView");
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->addStretch(1);
    bar_ = new QProgressBar(this);
    bar_->setObjectName("scanningProgress");
    bar_->setTextVisible(false);
    bar_->setFixedWidth(240);
    text_ = namedLabel("scanningText", this);
    secondary(text_);
    text_->setAlignment(Qt::AlignCenter);
    layout->addWidget(bar_, 0, Qt::AlignHCenter);
    layout->addWidget(text_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(&store_, &LibraryStore::progressChanged, this, &ScanningView::refresh);
    refresh();
}

void ScanningView::refresh() {
    const auto progress = store_.progress();
    // Until a total is known the bar runs as a busy animation; with 12 of 40 done it is filled to
    // 30 percent.
    if (progress.total < 1) {
        bar_->setRange(0, 0);
        text_->setText(localized("Searching for plugins…"));
    } else {
        // The range goes first because the bar ignores a value above its maximum: 30 done would be
        // lost while the maximum was still 20 from before.
        bar_->setRange(0, static_cast<int>(progress.total));
        bar_->setValue(static_cast<int>(progress.done));
        text_->setText(localized("Analyzing %lld of %lld plugins…",
                                 {static_cast<long long>(progress.done), static_cast<long long>(progress.total)}));
    }
}

EmptyStateView::EmptyStateView(QWidget* parent) : QWidget(parent) {
    setObjectName("emptyState");
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    layout->addStretch(1);
    symbol_ = new QLabel(this);
    symbol_->setObjectName("emptySymbol");
    title_ = namedLabel("emptyTitle", this);
    QFont f = title_->font();
    f.setPointSizeF(f.pointSizeF() * 1.4);
    f.setWeight(QFont::DemiBold);
    title_->setFont(f);
    description_ = namedLabel("emptyDescription", this);
    secondary(description_);
    description_->setWordWrap(true);
    for (QLabel* label : {symbol_, title_, description_}) {
        label->setAlignment(Qt::AlignCenter);
        // The description wraps within the whole width; an aligned item would keep to one line's width.
        if (label == description_)
            layout->addWidget(label);
        else
            layout->addWidget(label, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
}

// This overload hides `QWidget::show()`, hence the qualified call at the end. The symbol is drawn
// at each call, in the palette's colour and for the screen's pixel ratio of that moment.
void EmptyStateView::show(const QString& symbol, const QString& title, const QString& description) {
    symbol_->setPixmap(Icons::pixmap(symbol, Icons::color(Icons::Tint::secondary, palette()), 40, devicePixelRatioF()));
    title_->setText(title);
    description_->setText(description);
    QWidget::show();
}

QString EmptyStateView::title() const {
    return title_->text();
}

QString EmptyStateView::description() const {
    return description_->text();
}

UpdateBanner::UpdateBanner(LibraryStore& store, AppUpdater& updater, QWidget* parent)
    : QWidget(parent), store_(store), updater_(updater) {
    setObjectName("updateBanner");
    setAutoFillBackground(true);
    QPalette p = palette();
    // Automatic filling paints with the Window role, so the banner's tint has to be put there.
    p.setColor(QPalette::Window, p.color(QPalette::AlternateBase));
    setPalette(p);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(10);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(
        Icons::pixmap("arrow.down.circle.fill", Icons::color(Icons::Tint::accent, palette()), 16, devicePixelRatioF()));
    // The member is a plain `QLabel` pointer, but `refresh` and `text` cast it to this class, so
    // no other kind of label may be assigned to it.
    text_ = new EndElidedLabel(this);
    text_->setObjectName("updateText");
    restart_ = new QPushButton(localized("Restart Now"), this);
    restart_->setObjectName("restartNow");
    restart_->setAutoDefault(false);
    layout->addWidget(symbol);
    layout->addWidget(text_, 1);
    layout->addWidget(restart_);
    connect(restart_, &QPushButton::clicked, this, [this] { updater_.installAndRestart(); });
    connect(&updater_, &AppUpdater::phaseChanged, this, &UpdateBanner::refresh);
    // Opening or closing a test changes whether a restart is allowed, while the updater's phase
    // stays as it is.
    connect(&store_, &LibraryStore::activeProbesChanged, this, &UpdateBanner::refresh);
    refresh();
}

void UpdateBanner::refresh() {
    const auto ready = updater_.readyUpdate();
    setVisible(ready.has_value());
    // Without an update there is no version to show, so the hidden banner keeps its former
    // sentence.
    if (!ready) return;
    static_cast<EndElidedLabel*>(text_)->setFullText(
        localized("Morvanel %@ is ready and will install when you quit.", {ready->version}));
    setPlainToolTip(text_, QString::fromStdString(ready->notes.value_or("")));
    const bool testsOpen = !store_.activeProbes().empty();
    // Open tests block the restart, and the disabled button's tooltip gives the reason. Both are
    // set on every pass, so they clear once the last test closes.
    restart_->setEnabled(!testsOpen);
    restart_->setToolTip(testsOpen ? localized("Close the open tests first") : QString());
}

QString UpdateBanner::text() const {
    return static_cast<const EndElidedLabel*>(text_)->fullText();
}

} // namespace morvanel
