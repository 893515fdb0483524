/*
 * Shows either a legend with a test button or the progress of a running batch, and builds the page
 * head and the confirmation alert that go with it. The bar does not start a batch itself: its
 * button emits confirmRequested, the receiver opens batchAlert(), and the action given to that
 * alert does the rest. When the session reports batchChanged, sync() reads the batch and swaps two
 * child widgets that were both made in the constructor. The number on the button is not worked out
 * here; it comes in through setCount().
 */
#include "Morvanel/Views/Sheets/Cleanup/TestBar.h"

#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace morvanel {
namespace {

QPushButton* smallButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // Qt makes push buttons in a dialog auto-default, so Return typed in the filter field could
    // press this one. Turning that off prevents it.
    button->setAutoDefault(false);
    button->setFont(SheetFonts::callout(parent->font()));
    return button;
}

/// The legend sentence with its two marks drawn as symbols where the sentence names them.
QWidget* legendLine(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName("legendText");
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QFont font = SheetFonts::caption(parent->font());
    // The marks stand in the translated sentence where its placeholders are.
    const QChar mark(0xFFFC);
    const QString sentence =
        localized("Click a format to open and test it. %@ opens, %@ doesn't open, no mark means not tested.",
                  {QString(mark), QString(mark)});
    // The mark was passed in for both placeholders, so splitting at it finds them wherever the
    // translation puts them. The English sentence gives three pieces, with a symbol after the
    // first and another after the second.
    const QStringList pieces = sentence.split(mark);
    const char* const symbols[] = {"checkmark", "xmark"};
    const QColor color = Icons::color(Icons::Tint::secondary, parent->palette());
    // Slightly less than the line height, so that a symbol doesn't make the line taller: a font 15
    // high gives symbols of 12.
    const int side = QFontMetrics(font).height() - 3;
    for (int i = 0; i < pieces.size(); ++i) {
        // A translation that begins or ends with a mark, or has two in a row, yields an empty
        // piece. It gets no label, but the mark after it is still drawn.
        if (!pieces[i].isEmpty()) {
            QLabel* text = plainLabel(pieces[i], line, Icons::Tint::secondary);
            text->setFont(font);
            layout->addWidget(text);
        }
        // A mark follows each piece but the last. The limit of 2 keeps the index inside symbols
        // even if a sentence splits into more than three pieces.
        if (i + 1 < pieces.size() && i < 2) {
            auto* icon = new QLabel(line);
            icon->setObjectName(QStringLiteral("legendMark:") + symbols[i]);
            icon->setPixmap(Icons::pixmap(symbols[i], color, side, line->devicePixelRatioF()));
            layout->addWidget(icon);
        }
    }
    // The marks are pictures without text, so a screen reader gets a sentence that names them in
    // words.
    line->setAccessibleName(localized("Click a format to open and test it. A check mark means it opens, a cross "
                                      "means it doesn't, no mark means it hasn't been tested."));
    return line;
}

} // namespace

QString TestBar::progressText(const CleanupSession::Batch& batch) {
    // With 3 of 12 done this reads "3 of 12 · " followed by what is under test.
    return localized("%lld of %lld · %@", {batch.done, batch.total, batch.current});
}

TestBar::TestBar(CleanupSession& session, bool testsAll, QWidget* parent)
    : QWidget(parent), session_(session), testsAll_(testsAll) {
    setObjectName("testBar");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    legend_ = new QWidget(this);
    legend_->setObjectName("legend");
    auto* legendLayout = new QHBoxLayout(legend_);
    legendLayout->setContentsMargins(0, 0, 0, 0);
    legendLayout->setSpacing(10);
    legendLayout->addWidget(legendLine(legend_));
    legendLayout->addSpacing(8);
    legendLayout->addStretch(1);
    test_ = smallButton({}, legend_);
    test_->setObjectName("testBatch");
    test_->setToolTip(localized("Opens the remaining formats a few at a time, with no windows"));
    connect(test_, &QPushButton::clicked, this, [this] { Q_EMIT confirmRequested(); });
    legendLayout->addWidget(test_);
    layout->addWidget(legend_);

    progress_ = new QWidget(this);
    progress_->setObjectName("progress");
    auto* progressLayout = new QHBoxLayout(progress_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(10);
    bar_ = new QProgressBar(progress_);
    bar_->setObjectName("batchProgress");
    bar_->setFixedWidth(180);
    bar_->setTextVisible(false);
    progressLayout->addWidget(bar_);
    progressText_ = captionLabel({}, "progressText", progress_);
    // Ignoring the width hint keeps a long list of names from widening the page; the label takes
    // the space left, and the tooltip set in sync() holds the whole text.
    progressText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    progressLayout->addWidget(progressText_, 1);
    progressLayout->addSpacing(8);
    auto* stop = smallButton(localized("Stop"), progress_);
    stop->setObjectName("stop");
    stop->setToolTip(localized("Stop the batch test"));
    // Stays enabled while the batch winds down: each press stops whatever checks still run.
    connect(stop, &QPushButton::clicked, this, [this] { session_.stopBatch(); });
    progressLayout->addWidget(stop);
    layout->addWidget(progress_);

    connect(&session_, &CleanupSession::batchChanged, this, &TestBar::sync);
    // The first pass hides one of the two halves. The test button stays disabled until setCount()
    // is given a number above zero, since count_ starts at 0.
    sync();
}

void TestBar::setCount(int count) {
    count_ = count;
    sync();
}

void TestBar::sync() {
    const auto& batch = session_.batch();
    legend_->setVisible(!batch);
    progress_->setVisible(batch.has_value());
    const auto n = static_cast<long long>(count_);
    test_->setText(testsAll_ ? localized("Test All (%lld)", {n}) : localized("Test Selected (%lld)", {n}));
    test_->setEnabled(count_ > 0);
    if (batch) {
        // QProgressBar turns into an endless busy indicator when its range is 0 to 0. With a total
        // of 0 the range becomes 0 to 1 and the bar simply stays empty.
        bar_->setRange(0, std::max(batch->total, 1));
        // QProgressBar ignores a value outside its range, so the value is capped at the total;
        // otherwise the bar would stand still at its previous value.
        bar_->setValue(std::min(batch->done, batch->total));
        progressText_->setText(progressText(*batch));
        setPlainToolTip(progressText_, QString::fromStdString(batch->current));
    }
}

// The returned pointers belong to Qt's parent tree under `parent` and must not be deleted by the
// caller. The session is captured by reference and has to outlive the header.
ReviewHeader reviewHeader(CleanupSession& session, QWidget* parent, std::function<void()> selectReady,
                          std::function<void()> deselectAll) {
    auto* header = new QWidget(parent);
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    QLabel* title = plainLabel(session.reviewTitle(), header);
    title->setObjectName("title");
    title->setFont(SheetFonts::title2(parent->font()));
    layout->addWidget(title);
    auto* tools = new QHBoxLayout();
    tools->setSpacing(10);
    auto* filter = new QLineEdit(header);
    filter->setObjectName("filter");
    filter->setPlaceholderText(localized("Filter by name or vendor"));
    filter->setClearButtonEnabled(true);
    // Set before the connection below, so that filling the field doesn't write the filter back to
    // the session.
    filter->setText(QString::fromStdString(session.filter()));
    QObject::connect(filter, &QLineEdit::textChanged, header,
                     [&session](const QString& text) { session.setFilter(text.toStdString()); });
    QObject::connect(&session, &CleanupSession::filterChanged, filter, [&session, filter] {
        const QString text = QString::fromStdString(session.filter());
        // When the change came from typing, the texts are already equal and the field is left
        // alone; setText() would move the cursor to the end in the middle of a word.
        if (filter->text() != text) {
            // Without the blocker, setText() would emit textChanged and send the same filter to
            // the session a second time.
            const QSignalBlocker block(filter);
            filter->setText(text);
        }
    });
    tools->addWidget(filter, 1);
    QPushButton* select = sheetButton(localized("Select Ready"), "selectReady", header);
    QObject::connect(select, &QPushButton::clicked, header, std::move(selectReady));
    tools->addWidget(select);
    QPushButton* deselect = sheetButton(localized("Deselect All"), "deselectAll", header);
    QObject::connect(deselect, &QPushButton::clicked, header, std::move(deselectAll));
    tools->addWidget(deselect);
    layout->addLayout(tools);
    auto* testBar = new TestBar(session, false, header);
    layout->addWidget(testBar);
    return {header, filter, testBar};
}

QMessageBox* batchAlert(QWidget* parent, int count, std::function<void()> action) {
    auto* alert = new QMessageBox(parent);
    alert->setObjectName("batchAlert");
    // The alert deletes itself on closing, so a caller that keeps the returned pointer needs one
    // that notices this, such as a QPointer.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Question);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(count == 1 ? localized("Test 1 plugin?")
                              : localized("Test %lld plugins?", {static_cast<long long>(count)}));
    alert->setInformativeText(
        localized("They open a few at a time, with no windows and no sound, and you can stop whenever you like. "
                  "Each plugin runs its own code: if it waits for a license or a response, after 60 seconds it "
                  "counts as stuck even if it isn't broken. If so, test it again with a click."));
    QPushButton* cancel = alert->addButton(localized("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName("cancel");
    QPushButton* test = alert->addButton(localized("Test"), QMessageBox::AcceptRole);
    test->setObjectName("test");
    alert->setDefaultButton(test);
    alert->setEscapeButton(cancel);
    // The action hangs on "Test" alone, so "Cancel" and Escape close the alert without running it.
    QObject::connect(test, &QPushButton::clicked, alert, [action = std::move(action)] {
        if (action) action();
    });
    // open() returns at once, unlike exec(). The caller gets the pointer while the alert is still
    // on screen, and the action runs later from the click.
    alert->open();
    return alert;
}

} // namespace morvanel
