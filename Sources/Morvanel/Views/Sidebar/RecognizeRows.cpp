/*
 * Shows the state of the store's recognition in a small column: a button to start, a progress row
 * with a spinner and "Stop", and a notice. State flows from the store's signals into refresh(),
 * which decides what is visible; "Stop" and the alert's accept button call the store, and the rows
 * change when it signals back. confirm() stands between the recognize button and recognizeKinds(),
 * so no recognition starts from here until the alert is accepted.
 */
#include "Morvanel/Views/Sidebar/RecognizeRows.h"

#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Support/Icons.h"
#include "Morvanel/Views/Support/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace morvanel {

/// One line of small secondary text, cut at the end to the width it gets.
class ProgressText : public QWidget {
public:
    explicit ProgressText(QWidget* parent) : QWidget(parent) {
        setObjectName("recognitionProgressText");
        // The ignored width policy lets the layout give the text whatever is left, so a long line
        // is cut instead of widening the sidebar.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    const QString& text() const { return text_; }
    void setText(const QString& text) {
        if (text == text_) return;
        text_ = text;
        setPlainToolTip(this, text);
        update();
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(Icons::color(Icons::Tint::secondary, palette()));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text_, Qt::ElideRight, width()));
    }

private:
    QString text_;
};

namespace {

/// A small spinning indicator without a value, turning while it is shown.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setObjectName("recognitionSpinner");
        setFixedSize(14, 14);
        // Eight steps of 80 ms make one turn in 640 ms.
        timer_.setInterval(80);
        connect(&timer_, &QTimer::timeout, this, [this] {
            step_ = (step_ + 1) % ticks;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is visible, so a hidden progress row causes no
    // repaints.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        const QColor base = Icons::color(Icons::Tint::secondary, palette());
        for (int i = 0; i < ticks; ++i) {
            // With step_ at 3, tick 3 gets an alpha of 0.2, tick 6 gets 0.2 + 0.8 * 3 / 7, about
            // 0.54, and tick 2 gets 1.0. Adding ticks keeps the left side of % from going negative
            // when i is below step_.
            QColor c = base;
            // The newest tick is the darkest; the others fade behind it.
            c.setAlphaF(0.2 + 0.8 * ((i - step_ + ticks) % ticks) / double(ticks - 1));
            painter.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -3), QPointF(0, -6));
            painter.rotate(360.0 / ticks);
        }
    }

private:
    static constexpr int ticks = 8;
    QTimer timer_;
    int step_ = 0;
};

QFont caption(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 0.85);
    return f;
}

} // namespace

RecognizeRows::RecognizeRows(LibraryStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName("recognizeRows");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 4, 2);
    layout->setSpacing(4);

    recognize_ = new QPushButton(this);
    recognize_->setObjectName("recognize");
    recognize_->setFont(caption(font()));
    recognize_->setAutoDefault(false);
    recognize_->setToolTip(localized("Loads the plugins that aren't recognized to read their type"));
    layout->addWidget(recognize_, 0, Qt::AlignLeft);
    connect(recognize_, &QPushButton::clicked, this, &RecognizeRows::confirm);

    progress_ = new QWidget(this);
    progress_->setObjectName("recognitionProgress");
    auto* row = new QHBoxLayout(progress_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new Spinner(progress_), 0, Qt::AlignVCenter);
    progressText_ = new ProgressText(progress_);
    progressText_->setFont(caption(font()));
    row->addWidget(progressText_, 1, Qt::AlignVCenter);
    row->addSpacing(4);
    stop_ = new QToolButton(progress_);
    stop_->setObjectName("stopRecognizing");
    stop_->setText(localized("Stop"));
    stop_->setToolTip(localized("Stop recognizing"));
    stop_->setFont(caption(font()));
    row->addWidget(stop_, 0, Qt::AlignVCenter);
    layout->addWidget(progress_);
    connect(stop_, &QToolButton::clicked, this, [this] { store_.stopRecognizing(); });

    notice_ = new QLabel(this);
    notice_->setObjectName("recognitionNotice");
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    notice_->setFont(caption(font()));
    QPalette p = notice_->palette();
    p.setColor(QPalette::WindowText, Icons::color(Icons::Tint::secondary, p));
    notice_->setPalette(p);
    notice_->setMaximumHeight(5 * notice_->fontMetrics().lineSpacing()); // at most five lines
    layout->addWidget(notice_);

    // What can be asked follows the products and the answers; the progress and the notice their own fields.
    for (auto signal : {&LibraryStore::productsChanged, &LibraryStore::answersChanged,
                        &LibraryStore::recognitionChanged, &LibraryStore::recognitionNoticeChanged})
        connect(&store_, signal, this, &RecognizeRows::refresh);
    // No signal has come yet, so the first state is read here, once every widget that refresh()
    // touches exists.
    refresh();
}

QString RecognizeRows::question() const {
    const size_t n = store_.toRecognize().size();
    return n == 1 ? localized("Recognize 1 plugin?") : localized("Recognize %lld plugins?", {n});
}

QString RecognizeRows::progressText() const {
    return progressText_->text();
}

void RecognizeRows::confirm() {
    // One alert at a time. alert_ is a QPointer, so it turns null when the closed box deletes
    // itself, and the question can be asked again.
    if (alert_) return;
    auto* box = new QMessageBox(window());
    box->setObjectName("recognizeAlert");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Question);
    box->setTextFormat(Qt::PlainText);
    box->setText(question());
    box->setInformativeText(localized(
        "To read its type, each plugin is loaded for a moment, one at a time, with no windows and no sound. Loading "
        "it runs part of its code: if it waits for a license or a response, it's skipped after 60 seconds and not "
        "asked again until the file changes."));
    // An alert's title in bold, its message wide enough to read in a few lines.
    if (auto* title = box->findChild<QLabel*>("qt_msgbox_label")) {
        // The label is found by the object name Qt gives it; where there is none, the title keeps
        // its plain look.
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
    }
    if (auto* message = box->findChild<QLabel*>("qt_msgbox_informativelabel")) message->setMinimumWidth(380);
    QPushButton* cancel = box->addButton(localized("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName("cancel");
    QPushButton* go = box->addButton(localized("Recognize"), QMessageBox::AcceptRole);
    go->setObjectName("recognize");
    box->setEscapeButton(cancel);
    // Neither button takes Return.
    for (QPushButton* b : {cancel, go}) b->setAutoDefault(false);
    // With this as the context, the connection ends if the rows are destroyed before the alert is
    // answered.
    connect(go, &QPushButton::clicked, this, [this] { store_.recognizeKinds(); });
    alert_ = box;
    // open() returns at once; the answer arrives later through the click connected above.
    box->open();
}

// The progress row and the button exclude each other, while the notice can stand below either.
void RecognizeRows::refresh() {
    const std::optional<Recognition>& running = store_.recognition();
    size_t waiting = 0;
    if (running) {
        // The position shown is done + 1: with 4 done of 10 it reads "5 of 10". The min() holds it
        // at "10 of 10" once done has reached the total.
        progressText_->setText(localized(
            "%lld of %lld · %@", {std::min(running->done + 1, running->total), running->total, running->current}));
    } else {
        // Not worked out while a recognition runs; waiting then stays 0 and the button is hidden
        // anyway.
        waiting = store_.toRecognize().size();
        recognize_->setText(localized("Recognize (%lld)…", {waiting}));
    }
    progress_->setVisible(running.has_value());
    recognize_->setVisible(!running && waiting > 0);
    const std::optional<std::string>& notice = store_.recognitionNotice();
    notice_->setText(notice ? QString::fromStdString(*notice) : QString());
    notice_->setVisible(notice.has_value());
    // With nothing to show the whole widget hides, so its margins leave no gap at the end of the
    // section.
    setVisible(running || waiting > 0 || notice);
}

} // namespace morvanel
