#pragma once

#include "Morvanel/Model/Library/PluginRow.h"

#include <QAbstractTableModel>

#include <vector>

namespace morvanel {

/// The plug-in table's rows: one list of the store's rows, cached at each change of the store and read by the view
/// and the status bar alike.
class PluginTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { name, vendor, formats, version, architecture, size, modified, columnCount_ };
    enum Role { IdRole = Qt::UserRole + 1, FormatsRole, ArchRole };

    using QAbstractTableModel::QAbstractTableModel;

    /// Replaces the rows (a model reset).
    void setRows(std::vector<PluginRow> rows);
    const std::vector<PluginRow>& rows() const { return rows_; }
    /// The row of a product identifier, or -1.
    int rowOf(const std::string& id) const;

    /// The sort value of each column, in column order.
    static SortComparator::Column sortColumn(int column);
    static int column(SortComparator::Column sortColumn);
    /// A date as two-digit day, month and year in the order and with the separators of the user's locale.
    static QString shortDate(RowDate date);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<PluginRow> rows_;
};

} // namespace morvanel
