/*
 * Shows the library's current selection in the inspector by swapping one content widget for
 * another. Changes of selection, products or rows in the store lead to a single refresh, which
 * compares the selected products with those on display and rebuilds the content just when they
 * differ. The summary for several products works on its own copy of them and hands that copy to
 * the uninstall request when its button is clicked.
 */
#include "Morvanel/Views/Inspector/DetailPanel.h"

#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Text/Count.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Inspector/ProductDetail.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "Morvanel/Views/Table/TableParts.h"
#include "MorvanelCore/Support/Format.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvanel {

MultipleSelection::MultipleSelection(std::vector<PluginProduct> products, UninstallRequests requests, QWidget* parent)
    : QWidget(parent) {
    setObjectName("multipleSelection");
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    // This stretch and the equal one at the end keep the block vertically centred.
    layout->addStretch(1);
    long long files = 0;
    int64_t size = 0;
    for (const PluginProduct& p : products) {
        files += static_cast<long long>(p.instances.size());
        size += p.totalSize();
    }
    title_ = plainLabel(localized("%lld plugins selected", {static_cast<long long>(products.size())}), this);
    title_->setObjectName("selectionTitle");
    title_->setFont(SheetFonts::title3(font()));
    summary_ = plainLabel(Count::files(files) + QStringLiteral(" · ") + QString::fromStdString(Format::bytes(size)),
                          this, Icons::Tint::secondary);
    summary_->setObjectName("selectionSummary");
    uninstall_ = new QPushButton(Icons::icon("trash"), localized("Uninstall…"), this);
    uninstall_->setObjectName("uninstallProducts");
    uninstall_->setAutoDefault(false);
    uninstall_->setMinimumHeight(uninstall_->sizeHint().height() + 6);
    // Moving `products` is possible only here, after the totals and the title have read it. The
    // button then acts on the products the summary describes, even if the store changes before the
    // click. A request without a handler makes the click do nothing.
    connect(uninstall_, &QPushButton::clicked, this, [products = std::move(products), requests = std::move(requests)] {
        if (requests.products) requests.products(products);
    });
    for (QLabel* label : {title_, summary_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    layout->addWidget(uninstall_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

QString MultipleSelection::title() const {
    return title_->text();
}

QString MultipleSelection::summary() const {
    return summary_->text();
}

DetailPanel::DetailPanel(LibraryStore& store, UninstallRequests requests, QWidget* parent)
    : QWidget(parent), store_(store), requests_(std::move(requests)) {
    setObjectName("detailPanel");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    connect(&store_, &LibraryStore::selectionChanged, this, &DetailPanel::refresh);
    connect(&store_, &LibraryStore::productsChanged, this, &DetailPanel::refresh);
    // The search or a filter may hide a selected product, or show it again.
    connect(&store_, &LibraryStore::rowsChanged, this, &DetailPanel::refresh);
    // Comes last because refresh() adds its content to the layout made above.
    refresh();
}

// Answers from the products last built into the panel, not from the store's present selection.
QString DetailPanel::shown() const {
    if (products_.empty()) return "placeholder";
    return products_.size() == 1 ? "product" : "multiple";
}

void DetailPanel::refresh() {
    std::vector<PluginProduct> products = store_.selectedProducts();
    // One change in the store can raise several of the connected signals, and rebuilding each time
    // would discard the state of the widgets inside. `built_` lets the first call through: with
    // nothing selected both lists are empty and equal, and the placeholder would never be made.
    if (built_ && products == products_) return;
    built_ = true;
    products_ = std::move(products);
    if (content_) {
        // A button of the old content may be what led here: it goes once its signal has returned.
        content_->hide();
        content_->deleteLater();
    }
    if (products_.empty()) {
        auto* placeholder = new EmptyStateView(this);
        placeholder->show("puzzlepiece.extension", localized("No selection"),
                          localized("Select a plugin to see its formats, versions and paths."));
        content_ = placeholder;
    } else if (products_.size() == 1) {
        content_ = new ProductDetail(store_, products_.front(), requests_, this);
    } else {
        content_ = new MultipleSelection(products_, requests_, this);
    }
    // A child created under a visible parent starts out hidden; adding it to the layout gets it
    // shown.
    layout_->addWidget(content_);
}

} // namespace morvanel
