/*
 * Lays out one product as a scrolling column: a header with name, vendor and size, the notices,
 * the uninstall button and a card for each installed file. All of it is made in the constructor
 * from a stored copy of the product, and nothing here updates it later. Clicks leave through the
 * callbacks in `requests_`, which may be empty. `notices()` and `cards()` keep no lists of their
 * own but search the content widget's direct children.
 */
#include "Morvanel/Views/Inspector/ProductDetail.h"

#include "Morvanel/Model/Inspector/InspectorTexts.h"
#include "Morvanel/Model/Text/Count.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Inspector/InstanceCard.h"
#include "Morvanel/Views/Inspector/ProbeControls.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "Morvanel/Views/Support/Notice.h"
#include "Morvanel/Views/Support/ValueLabel.h"
#include "MorvanelCore/Support/Format.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvanel {

// `product` and `requests` are moved into the members, so the body reads `product_` and
// `requests_`. The store is only passed on to the cards.
ProductDetail::ProductDetail(LibraryStore& store, PluginProduct product, UninstallRequests requests, QWidget* parent)
    : QScrollArea(parent), product_(std::move(product)), requests_(std::move(requests)) {
    setObjectName("productDetail");
    setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, and with the horizontal bar off, text has to wrap
    // or be cut to fit.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(this);
    content->setObjectName("productDetailContent");
    content->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(3);
    // A name or vendor of any length keeps to the pane's width: broken over a few lines, then cut, whole in its
    // tooltip.
    auto* name = new ValueLabel(QString::fromStdString(product_.name), content, 3, Qt::ElideRight);
    name->setObjectName("productName");
    name->setFont(SheetFonts::title2(font()));
    header->addWidget(name);
    auto* vendor = new ValueLabel(QString::fromStdString(product_.vendor), content, 2, Qt::ElideRight);
    vendor->setObjectName("productVendor");
    QPalette secondary = vendor->palette();
    secondary.setColor(QPalette::WindowText, Icons::color(Icons::Tint::secondary, palette()));
    vendor->setPalette(secondary);
    header->addWidget(vendor);
    QLabel* summary =
        plainLabel(Count::files(static_cast<long long>(product_.instances.size())) + QStringLiteral(" · ") +
                       QString::fromStdString(Format::bytes(product_.totalSize())),
                   content, Icons::Tint::secondary);
    summary->setObjectName("productSummary");
    summary->setFont(SheetFonts::callout(font()));
    header->addWidget(summary);
    layout->addLayout(header);

    for (const NoticeText& notice : productNotices(product_)) {
        auto* shown = new Notice(notice.symbol, iconTint(notice.tint), notice.text, content);
        shown->setObjectName("productNotice");
        layout->addWidget(shown);
    }

    uninstall_ = new QPushButton(Icons::icon("trash"), localized("Uninstall…"), content);
    uninstall_->setObjectName("uninstallProduct");
    // Inside a dialog an auto-default button can be pressed with Return; uninstalling should take
    // a direct press.
    uninstall_->setAutoDefault(false);
    uninstall_->setMinimumHeight(uninstall_->sizeHint().height() + 6);
    connect(uninstall_, &QPushButton::clicked, this, [this] {
        if (requests_.products) requests_.products({product_});
    });
    layout->addWidget(uninstall_, 0, Qt::AlignLeft);

    auto* section = new QVBoxLayout;
    section->setSpacing(10);
    QLabel* title = plainLabel(localized("Installed formats"), content);
    title->setObjectName("installedFormats");
    title->setFont(SheetFonts::headline(font()));
    section->addWidget(title);
    // The cards get `content` as parent even though they sit in a nested layout, which is what
    // lets `cards()` find them as direct children.
    for (const PluginInstance& file : product_.instances)
        section->addWidget(new InstanceCard(store, file, formatAction(file), content));
    layout->addLayout(section);
    layout->addStretch(1);
    // The layout is in place before the scroll area takes the content over. From here `widget()`
    // returns it, as `notices()` and `cards()` need.
    setWidget(content);
}

std::vector<Notice*> ProductDetail::notices() const {
    std::vector<Notice*> out;
    for (Notice* n : widget()->findChildren<Notice*>("productNotice", Qt::FindDirectChildrenOnly)) out.push_back(n);
    return out;
}

std::vector<InstanceCard*> ProductDetail::cards() const {
    std::vector<InstanceCard*> out;
    // A null name matches any object name, so the type alone selects the cards.
    for (InstanceCard* c : widget()->findChildren<InstanceCard*>(QString(), Qt::FindDirectChildrenOnly))
        out.push_back(c);
    return out;
}

std::function<void()> ProductDetail::formatAction(const PluginInstance& file) const {
    if (product_.instances.size() < 2) return {};
    // The closure holds copies of the callback, the product and the file, so it can outlive this
    // view. With one file the caller gets an empty function instead; with two, each file gets an
    // action.
    return [format = requests_.format, product = product_, file] {
        if (format) format(product, file);
    };
}

} // namespace morvanel
