#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace morvanel {

class LibraryStore;
class ProgressText;

/// The kind recognition in the sidebar: while one runs, its progress with "Stop"; otherwise, while some files
/// can be asked, "Recognize (n)…" with its confirmation; below, the notice of the last recognition.
class RecognizeRows : public QWidget {
    Q_OBJECT

public:
    explicit RecognizeRows(LibraryStore& store, QWidget* parent = nullptr);

    /// The confirmation's title for the files to recognise now.
    QString question() const;
    /// The confirmation is shown.
    bool confirms() const { return alert_ && alert_->isVisible(); }
    QMessageBox* alert() const { return alert_; }

    QPushButton* recognizeButton() const { return recognize_; }
    QWidget* progressRow() const { return progress_; }
    /// The progress line as it reads, whatever width it is drawn at.
    QString progressText() const;
    QToolButton* stopButton() const { return stop_; }
    QLabel* notice() const { return notice_; }

    /// Asks for the confirmation, as the button does.
    void confirm();

private:
    void refresh();
    LibraryStore& store_;
    QPushButton* recognize_ = nullptr;
    QWidget* progress_ = nullptr;
    ProgressText* progressText_ = nullptr;
    QToolButton* stop_ = nullptr;
    QLabel* notice_ = nullptr;
    QPointer<QMessageBox> alert_;
};

} // namespace morvanel
