#pragma once

#include "Morvanel/Views/Inspector/UninstallRequests.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace morvanel {

class LibraryStore;

/// Several selected products: how many, their files and size, and one button that uninstalls them all.
class MultipleSelection : public QWidget {
    Q_OBJECT
public:
    MultipleSelection(std::vector<PluginProduct> products, UninstallRequests requests, QWidget* parent = nullptr);
    QString title() const;
    QString summary() const;
    QPushButton* uninstallButton() const { return uninstall_; }

private:
    QLabel* title_;
    QLabel* summary_;
    QPushButton* uninstall_;
};

/// The inspector: a placeholder without a selection, the detail of one selected product, or the summary of several.
/// It follows the store's selection and products; the test controls inside follow the store's tests themselves.
class DetailPanel : public QWidget {
    Q_OBJECT
public:
    DetailPanel(LibraryStore& store, UninstallRequests requests, QWidget* parent = nullptr);

    /// What is shown: "placeholder", "product" or "multiple".
    QString shown() const;
    QWidget* content() const { return content_; }

private:
    /// Shows what the selection asks for, unless it already shows exactly that.
    void refresh();

    LibraryStore& store_;
    UninstallRequests requests_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    std::vector<PluginProduct> products_;
    bool built_ = false;
};

} // namespace morvanel
