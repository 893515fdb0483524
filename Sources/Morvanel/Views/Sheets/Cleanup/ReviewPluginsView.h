#pragma once

#include "Morvanel/Model/Sessions/CleanupSession.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace morvanel {

class CandidateRow;
class LeftoverRow;
class TestBar;

/// The review of a format cleanup: the products under review in groups by verdict, the AAX leftovers when AAX
/// goes, the filter and the bulk choices, the test bar, and a footer that sums up the choice and moves it to the
/// Trash. Every checkbox and the filter write straight into the session; a stored test result, from a chip or a
/// batch, makes the session work out the verdicts again. Made anew each time the review is shown.
class ReviewPluginsView : public QWidget {
    Q_OBJECT
public:
    ReviewPluginsView(CleanupSession& session, std::function<void()> onCancel, QWidget* parent = nullptr);

    /// "%@ from %@" with the formats and plug-ins chosen, and the leftovers.
    static QString selection(const CleanupSession& session);
    static QString formatCount(const CleanupSession& session);
    /// The second line of the footer: a batch, open tests, the password, or where the files go.
    static QString footnote(const CleanupSession& session);

    TestBar* testBar() const { return testBar_; }
    /// The batch alert while it is shown.
    QMessageBox* batchAlert() const { return alert_; }

private:
    /// Builds the list anew (candidates, filter, notice or running DAWs changed).
    void rebuild();
    /// Brings the rows, the footer, the test bar and the buttons to the session.
    void sync();
    void addGroup(const QString& title, const std::vector<CleanupCandidate>& candidates, const char* name,
                  std::function<void()> selectAll);
    void addLeftoverGroup();
    void addUntouchedGroup(const std::vector<CleanupCandidate>& candidates);
    void confirmBatch();

    CleanupSession& session_;
    bool showUntouched_ = false;
    QPointer<QMessageBox> alert_;
    QLineEdit* filter_;
    TestBar* testBar_;
    QWidget* content_;
    QVBoxLayout* contentLayout_;
    QLabel* summary_;
    QLabel* footnote_;
    QLabel* vanishing_;
    QLabel* untested_;
    QPushButton* cancel_;
    QPushButton* back_;
    QPushButton* moveToTrash_;
    std::vector<CandidateRow*> candidateRows_;
    std::vector<LeftoverRow*> leftoverRows_;
};

} // namespace morvanel
