#pragma once

#include <QWidget>

class QVBoxLayout;

namespace morvanel {

class Notice;
class RecoverySession;

/// What the recovery at launch did, shown above the library until the user closes it: a notice, then one entry per
/// item (its path over its sentence), as a removal's result lists them. Hidden while there is nothing to tell.
class RecoveryNotice : public QWidget {
    Q_OBJECT
public:
    RecoveryNotice(RecoverySession& session, QWidget* parent = nullptr);

    /// The entries shown, one per item.
    QList<QWidget*> entries() const;

private:
    void refresh();

    RecoverySession& session_;
    QVBoxLayout* rows_ = nullptr;
};

} // namespace morvanel
