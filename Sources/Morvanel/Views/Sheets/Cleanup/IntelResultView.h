#pragma once

#include "Morvanel/Model/Sessions/CleanupSession.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace morvanel {

class FormatChip;
class TestBar;

/// The last page of an Intel-part removal: how many plug-ins were reduced and what emptying the Trash would free,
/// the advice to test them first, every reduced file with its test state, the test bar for the untested copies,
/// the files whose removal or restore failed, and the restore of the originals of copies that don't open. When a
/// restore replaces the session's report the page follows the new one.
class ReductionResultView : public QWidget {
    Q_OBJECT
public:
    ReductionResultView(UninstallReport report, CleanupSession& session, std::function<void()> onClose,
                        QWidget* parent = nullptr);

    const UninstallReport& report() const { return report_; }
    /// The outcome line: "No plugin was reduced", or how many plug-ins were.
    static QString outcome(const UninstallReport& report);
    TestBar* testBar() const { return testBar_; }
    /// The batch alert while it is shown.
    QMessageBox* alert() const { return alert_; }

private:
    /// Builds the page for `report_`.
    void rebuild();
    /// Brings the chips, the test bar, the notice and the buttons to the session.
    void sync();
    /// One reduced file: its name, then "Restored", its chip, or nothing.
    QWidget* row(const TrashedItem& item, QWidget* parent);
    void confirmBatch();

    UninstallReport report_;
    CleanupSession& session_;
    std::function<void()> onClose_;
    QPointer<QMessageBox> alert_;
    QVBoxLayout* layout_;
    QWidget* page_ = nullptr;
    TestBar* testBar_ = nullptr;
    QWidget* notice_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* close_ = nullptr;
    std::vector<FormatChip*> chips_;
};

} // namespace morvanel
