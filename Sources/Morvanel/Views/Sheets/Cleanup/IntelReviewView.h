#pragma once

#include "Morvanel/Model/Sessions/CleanupSession.h"
#include "Morvanel/Views/Sheets/Cleanup/CleanupSheet.h"
#include "Morvanel/Views/Sheets/Cleanup/FormatChip.h"
#include "Morvanel/Views/Sheets/Review/ReviewList.h"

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

class TestBar;
class Throttle;

/// One universal plug-in file whose Intel part may go: its checkbox, the product's name and vendor (and, when its
/// ARM part failed, why it is left alone), its format chip and the size of its Intel part once measured. The
/// checkbox (and a click on the texts) writes straight into the session's choice; a file whose ARM part failed
/// cannot be chosen.
class ReductionRow : public ReviewLine {
public:
    ReductionRow(ArmReduction reduction, CleanupSession& session);

    const ArmReduction& reduction() const { return reduction_; }
    bool isChecked() const;
    bool isCheckEnabled() const;
    std::optional<QString> warning() const;
    ChipFace chip() const;
    /// The size shown: empty until the Intel part is measured.
    QString sizeText() const;

    ReviewLayout layout(int width, const QFont& font) const override;
    void act(int action) override;
    QString accessibleText() const override;
    std::optional<Qt::CheckState> checkState() const override;
    std::size_t stateKey() const override;

private:
    ArmReduction reduction_;
    CleanupSession& session_;
};

/// The review of an Intel-part removal: the universal plug-ins grouped by what is known of their ARM part (ready,
/// to test first, left untouched), the filter and bulk choices, the test bar for the untested ones, and a footer
/// that sums up what would change and starts the removal after a confirmation. A stored test result, from a chip
/// or a batch, makes the session work out the verdicts again. Made anew each time the review is shown.
class ReviewReductionsView : public QWidget {
    Q_OBJECT
public:
    ReviewReductionsView(CleanupSession& session, std::function<void()> onCancel, QWidget* parent = nullptr);

    /// The footer's first line: the plug-ins that would change and the Intel code they would lose.
    static QString summary(const CleanupSession& session);
    /// The footer's second line: a batch, open tests, the password, or where the originals go.
    static QString footnote(const CleanupSession& session);

    TestBar* testBar() const { return testBar_; }
    ReviewList* list() const { return list_; }
    /// The row of `path`'s file while the list shows it.
    ReductionRow* row(const std::string& path) const;
    /// The batch alert or the removal confirmation while it is shown.
    QMessageBox* alert() const { return alert_; }

private:
    /// Brings the list to the session (reductions, notice or running DAWs changed) row by row, then the footer.
    void rebuild();
    /// What the list shows now.
    std::vector<ReviewEntry> entries();
    /// A test began or ended, or a result came: shown now, or with the next ones while a batch runs.
    void testsChanged();
    /// Shows what tests changed: the verdicts after new results, the rows, the footer.
    void showTestChanges();
    /// Forgets the rows of the files whose reduction changed, so that they are made again.
    void dropChangedRows();
    /// Brings the rows, the footer, the test bar and the buttons to the session.
    void sync();
    void addGroup(std::vector<ReviewEntry>& entries, const QString& title, const std::vector<std::size_t>& shown,
                  const char* name, const QString& note, std::function<void()> selectAll);
    std::shared_ptr<ReviewLine> makeRow(const ReviewEntry& entry);
    void confirmBatch();
    void confirmReduction();

    CleanupSession& session_;
    bool showUntouched_ = false;
    QPointer<QMessageBox> alert_;
    QLineEdit* filter_;
    TestBar* testBar_;
    ReviewList* list_;
    QLabel* summary_;
    QLabel* footnote_;
    QLabel* untested_;
    QPushButton* cancel_;
    QPushButton* back_;
    QPushButton* reduce_;
    /// The rows made so far, by key; kept across filter changes, dropped when their reduction changes.
    std::map<std::string, std::shared_ptr<ReviewLine>> rows_;
    Throttle* updates_ = nullptr;
    bool resultsChanged_ = false; ///< test results came that the verdicts do not know yet
    bool batchShown_ = false;     ///< whether the page shows a batch running
};

/// The cleanup sheet's pages for the Intel-part goal: this review and the result view.
CleanupSheet::IntelPages intelPages();

} // namespace morvanel
