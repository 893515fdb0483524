#pragma once

#include "Morvanel/Model/Sessions/UninstallSession.h"

#include <QDialog>

#include <memory>

class QStackedLayout;

namespace morvanel {

/// The window-modal sheet of one uninstall: the review while the session reviews, a progress page while it runs,
/// the result when it has finished. It owns its session, so closing the sheet drops it. It closes only through
/// "Cancel" (or Escape) in the review and "Close" in the result; while the removal runs there is no way out.
class UninstallSheet : public QDialog {
    Q_OBJECT
public:
    /// Takes the session over (it becomes the sheet's child).
    UninstallSheet(UninstallSession* session, QWidget* parent = nullptr);

    UninstallSession& session() const { return *session_; }

    /// Escape and the window's close button end the sheet only in the review.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showPhase();

    UninstallSession* session_;
    QStackedLayout* pages_;
    QWidget* result_ = nullptr;
    bool prepared_ = false;
};

} // namespace morvanel
