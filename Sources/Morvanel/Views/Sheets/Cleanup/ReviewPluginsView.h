#pragma once

#include "Morvanel/Model/Sessions/CleanupSession.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace morvanel {

class ReviewLine;
class ReviewList;
struct ReviewEntry;
class TestBar;
class Throttle;

/// The review of a format cleanup: the products under review in groups by verdict, the AAX leftovers when AAX
/// goes, the filter and the bulk choices, the test bar, and a footer that sums up the choice and moves it to the
/// Trash. Every checkbox and the filter write straight into the session; a stored test result, from a chip or a
/// batch, makes the session work out the verdicts again. Made anew each time the review is shown. The list is a
/// `ReviewList`: a filter change picks other lines, and the rows already made are kept for as long as the
/// candidates stay.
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
    ReviewList* list() const { return list_; }
    /// The batch alert while it is shown.
    QMessageBox* batchAlert() const { return alert_; }

private:
    /// Brings the list to the session (candidates, notice or running DAWs changed) row by row, then the footer.
    void rebuild();
    /// A test began or ended, or a result came: shown now, or with the next ones while a batch runs.
    void testsChanged();
    /// Shows what tests changed: the verdicts after new results, the rows, the footer.
    void showTestChanges();
    /// Forgets the rows of the products whose candidate changed, so that they are made again.
    void dropChangedRows();
    /// What the list shows now.
    std::vector<ReviewEntry> entries();
    /// Brings the rows, the footer, the test bar and the buttons to the session.
    void sync();
    void addGroup(std::vector<ReviewEntry>& entries, const QString& title, const CleanupSession::Verdicts& verdicts,
                  const char* name, std::function<void()> selectAll);
    void addLeftoverGroup(std::vector<ReviewEntry>& entries);
    /// The row of a candidate or leftover, made the first time it shows.
    std::shared_ptr<ReviewLine> makeRow(const ReviewEntry& entry);
    void confirmBatch();

    CleanupSession& session_;
    bool showUntouched_ = false;
    QPointer<QMessageBox> alert_;
    QLineEdit* filter_;
    TestBar* testBar_;
    ReviewList* list_;
    QLabel* summary_;
    QLabel* footnote_;
    QLabel* vanishing_;
    QLabel* untested_;
    QPushButton* cancel_;
    QPushButton* back_;
    QPushButton* moveToTrash_;
    /// The rows made so far, by key; kept across filter changes, dropped when their candidate changes.
    std::map<std::string, std::shared_ptr<ReviewLine>> rows_;
    Throttle* updates_ = nullptr;
    bool resultsChanged_ = false; ///< test results came that the verdicts do not know yet
    bool batchShown_ = false;     ///< whether the page shows a batch running
};

} // namespace morvanel
