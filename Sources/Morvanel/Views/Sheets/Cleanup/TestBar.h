#pragma once

#include "Morvanel/Model/Sessions/CleanupSession.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace morvanel {

/// The strip under a cleanup review's title. While no batch runs it explains the chips' marks and offers to test
/// the chosen plug-ins (or all of them) in one batch; while one runs it shows the progress, the files under test
/// and "Stop". The batch is the session's: the bar asks for it through `confirmRequested`, whose receiver shows
/// the batch alert, and stops it through the session.
class TestBar : public QWidget {
    Q_OBJECT
public:
    /// `testsAll` names the button "Test All" instead of "Test Selected".
    TestBar(CleanupSession& session, bool testsAll, QWidget* parent = nullptr);

    /// The number of plug-ins the batch would test now.
    void setCount(int count);
    int count() const { return count_; }
    /// Follows the session's batch: legend or progress.
    void sync();

    /// The progress line of a batch: done, total and the files under test.
    static QString progressText(const CleanupSession::Batch& batch);

Q_SIGNALS:
    /// The button was pressed: the receiver shows the batch alert.
    void confirmRequested();

private:
    CleanupSession& session_;
    bool testsAll_;
    int count_ = 0;
    QWidget* legend_;
    QPushButton* test_;
    QWidget* progress_;
    QProgressBar* bar_;
    QLabel* progressText_;
};

/// The head of a cleanup review page: the session's review title, the filter field bound both ways to the session's
/// filter, "Select Ready" and "Deselect All" running `selectReady` and `deselectAll`, and the test bar (which tests
/// the chosen plug-ins).
struct ReviewHeader {
    QWidget* widget;
    QLineEdit* filter;
    TestBar* testBar;
};
ReviewHeader reviewHeader(CleanupSession& session, QWidget* parent, std::function<void()> selectReady,
                          std::function<void()> deselectAll);

/// The confirmation of a batch test of `count` plug-ins, opened on `parent`; "Test" runs `action`, "Cancel" only
/// closes it. It deletes itself when closed.
QMessageBox* batchAlert(QWidget* parent, int count, std::function<void()> action);

} // namespace morvanel
