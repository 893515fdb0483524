#pragma once

#include "MorvanelCore/Removal/OperationFailure.h"

#include <QAbstractListModel>
#include <QWidget>

#include <vector>

class QLabel;
class QListView;

namespace morvanel {

class RecoverySession;

/// The notes of a recovery as a list: one row per item, those that could not be put in order first, each group in
/// the order the recovery gave. Display: the path; `messageRole`: the sentence; `faultRole`: whether it is a fault.
class RecoveryNotesModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int messageRole = Qt::UserRole + 1;
    static constexpr int faultRole = Qt::UserRole + 2;

    using QAbstractListModel::QAbstractListModel;
    /// Replaces every row: one model reset.
    void setNotes(const std::vector<OperationFailure>& notes);
    /// How many rows are faults.
    int faults() const { return faults_; }
    /// The line above the rows: how many items, and how many of them could not be put in order.
    QString summary() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    struct Row {
        QString path;
        QString message;
        bool fault = false;
    };
    std::vector<Row> rows_;
    int faults_ = 0;
};

/// What the recovery at launch did, shown above the library until the user closes it: a notice and a count, then
/// one row per item (its path over its sentence, in red only when it could not be put in order), as a removal's
/// result lists them. The rows are a list view over `RecoveryNotesModel`, so thousands of items cost no more than a
/// screenful. Hidden while there is nothing to tell.
class RecoveryNotice : public QWidget {
    Q_OBJECT
public:
    RecoveryNotice(RecoverySession& session, QWidget* parent = nullptr);

    /// The list of items and its model.
    QListView* list() const { return list_; }
    const RecoveryNotesModel& notes() const { return model_; }

private:
    void refresh();

    RecoverySession& session_;
    RecoveryNotesModel model_;
    QLabel* summary_ = nullptr;
    QListView* list_ = nullptr;
};

} // namespace morvanel
