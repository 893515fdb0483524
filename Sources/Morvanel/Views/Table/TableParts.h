#pragma once

#include "Morvanel/Model/Library/PluginRow.h"

#include <QWidget>

#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace morvanel {

class AppUpdater;
class LibraryStore;

/// The one-line summary under the table, with a small busy indicator while a library that has products rescans.
class StatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(LibraryStore& store, QWidget* parent = nullptr);
    /// Shows the summary of `rows`, the rows the table shows.
    void setRows(const std::vector<PluginRow>& rows);
    QString summary() const;

private:
    void refreshBusy();
    LibraryStore& store_;
    QLabel* summary_;
    QProgressBar* busy_;
};

/// What the table shows while the first scan runs: searching, then analysing n of m.
class ScanningView : public QWidget {
    Q_OBJECT
public:
    explicit ScanningView(LibraryStore& store, QWidget* parent = nullptr);

private:
    void refresh();
    LibraryStore& store_;
    QProgressBar* bar_;
    QLabel* text_;
};

/// A centred symbol, title and description for a table without rows.
class EmptyStateView : public QWidget {
    Q_OBJECT
public:
    explicit EmptyStateView(QWidget* parent = nullptr);
    void show(const QString& symbol, const QString& title, const QString& description);
    QString title() const;
    QString description() const;

private:
    QLabel* symbol_;
    QLabel* title_;
    QLabel* description_;
};

/// Offers a downloaded update: its version, and "Restart Now" unless a test is open.
class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    UpdateBanner(LibraryStore& store, AppUpdater& updater, QWidget* parent = nullptr);
    /// Follows the updater: shown while an update is ready.
    void refresh();
    /// The banner's whole sentence; the label shows it cut at its end, with an ellipsis, when it does not fit.
    QString text() const;

private:
    LibraryStore& store_;
    AppUpdater& updater_;
    QLabel* text_;
    QPushButton* restart_;
};

} // namespace morvanel
