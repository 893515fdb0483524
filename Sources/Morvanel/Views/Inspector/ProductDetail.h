#pragma once

#include "Morvanel/Views/Inspector/UninstallRequests.h"

#include <QScrollArea>

#include <functional>
#include <vector>

class QPushButton;

namespace morvanel {

class InstanceCard;
class LibraryStore;
class Notice;

/// The detail of one product: its name, vendor, files and size; what it warns of; its uninstall button; and one
/// card per installed file, in the product's order. It scrolls.
class ProductDetail : public QScrollArea {
    Q_OBJECT
public:
    ProductDetail(LibraryStore& store, PluginProduct product, UninstallRequests requests, QWidget* parent = nullptr);

    const PluginProduct& product() const { return product_; }
    std::vector<Notice*> notices() const;
    std::vector<InstanceCard*> cards() const;
    QPushButton* uninstallButton() const { return uninstall_; }

    /// The action that uninstalls only `file` of the product; none when the product has fewer than two files.
    std::function<void()> formatAction(const PluginInstance& file) const;

private:
    PluginProduct product_;
    UninstallRequests requests_;
    QPushButton* uninstall_ = nullptr;
};

} // namespace morvanel
