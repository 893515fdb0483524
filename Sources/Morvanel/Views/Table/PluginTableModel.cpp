/*
 * Answers the view's questions about a cached list of rows, one cell and one role at a time.
 * `setRows` swaps the whole list inside a reset, and `data`, `rowOf` and the row count read that
 * list until the next swap, so a row number means nothing after it. Texts, tooltips, icons and
 * colours are worked out anew at each request and not stored. The column numbers double as sort
 * values through plain casts.
 */
#include "Morvanel/Views/Table/PluginTableModel.h"

#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Badges/Badges.h"
#include "Morvanel/Views/Support/Icons.h"
#include "Morvanel/Views/Support/PlainText.h"
#include "MorvanelCore/Support/Format.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QPalette>
#include <QRegularExpression>

namespace morvanel {

// A reset invalidates every index into the model and empties the selection of a selection model on
// it, so the selection has to be set again after this call.
void PluginTableModel::setRows(std::vector<PluginRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// Searches from the top, so each call costs time in proportion to the rows, and the first match
// wins should an identifier occur twice.
int PluginTableModel::rowOf(const std::string& id) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id() == id) return static_cast<int>(i);
    return -1;
}

// Both casts rely on the two enums listing the columns in the same order from 0: `size` is 5 here
// and has to be 5 there. A column added or moved in one must change in the other too.
SortComparator::Column PluginTableModel::sortColumn(int column) {
    return static_cast<SortComparator::Column>(column);
}

int PluginTableModel::column(SortComparator::Column sortColumn) {
    return static_cast<int>(sortColumn);
}

QString PluginTableModel::shortDate(RowDate date) {
    // The locale's short date pattern with every day, month and year field written with two digits. Qt's C locale
    // writes the month as a word ("d MMM yyyy"), which has no numeric form; the C locale's own dates are 12/31/26.
    QLocale locale;
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QString pattern = locale.dateFormat(QLocale::ShortFormat);
    // Each run of a letter is replaced as a whole, whatever its length: "M/d/yy" becomes
    // "MM/dd/yy", and "dd/MM/yyyy" becomes "dd/MM/yy". Order and separators stay the locale's.
    pattern.replace(QRegularExpression("d+"), "dd");
    pattern.replace(QRegularExpression("M+"), "MM");
    pattern.replace(QRegularExpression("y+"), "yy");
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    // A row without file dates shows the distant past as the day it is, 1 January of the year 1: in local time
    // west of UTC it would fall on the last day of a year 0 that the calendar does not have ("12/31/-1").
    if (date <= PluginRow::distantPast) return locale.toString(QDate(1, 1, 1), pattern);
    return locale.toString(QDateTime::fromMSecsSinceEpoch(ms).date(), pattern);
}

// The table is flat: a valid parent is a cell, and cells have no children.
int PluginTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PluginTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant PluginTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const PluginRow& row = rows_[static_cast<size_t>(index.row())];
    const int column = index.column();
    switch (role) {
    // This role and the next two ignore the column, so any cell of a row answers them.
    case IdRole: return QString::fromStdString(row.id());
    case FormatsRole: {
        QVariantList out;
        for (const PluginFormat f : row.formats()) out << static_cast<int>(f);
        return out;
    }
    case ArchRole: return static_cast<int>(row.arch());
    case Qt::DisplayRole:
        switch (column) {
        case name: return QString::fromStdString(row.name());
        case vendor: return QString::fromStdString(row.vendor());
        case version: return QString::fromStdString(row.versionText());
        case size: return QString::fromStdString(Format::bytes(row.size()));
        case modified: return shortDate(row.modified());
        // The formats and architecture columns have no text; their values are given as integers by
        // `FormatsRole` and `ArchRole`.
        default: return {};
        }
    case Qt::ToolTipRole:
        switch (column) {
        case name:
            // Damage is tested before differing versions, so a row with both reports only the
            // damage. The decoration below tests in the same order, which keeps the icon and its
            // tooltip in agreement; change both together.
            if (row.hasBlockingIssue()) return localized("Damaged installation");
            if (PluginProduct::distinctVersions(row.instanceValues()).size() > 1)
                return localized("Versions differ between formats");
            return {};
        case formats: return plainToolTip(BadgePainter::labels(row.formats()));
        case version: return plainToolTip(QString::fromStdString(row.versionText()));
        default: return {};
        }
    case Qt::DecorationRole:
        if (column != name) return {};
        if (row.hasBlockingIssue()) return Icons::icon("exclamationmark.triangle.fill", Icons::Tint::red);
        if (PluginProduct::distinctVersions(row.instanceValues()).size() > 1)
            return Icons::icon("arrow.triangle.branch", Icons::Tint::secondary);
        return {};
    case Qt::TextAlignmentRole:
        if (column == size) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        if (column == vendor || column == modified)
            return Icons::color(Icons::Tint::secondary, QApplication::palette());
        return {};
    default: return {};
    }
}

QVariant PluginTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case name: return localized("Name");
    case vendor: return localized("Vendor");
    case formats: return localized("Formats");
    case version: return localized("Version");
    case architecture: return localized("Architecture");
    case size: return localized("Size");
    case modified: return localized("Modified");
    default: return {};
    }
}

} // namespace morvanel
