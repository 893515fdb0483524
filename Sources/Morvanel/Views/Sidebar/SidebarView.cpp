/*
 * Builds the filter list from the store, keeps it current and gives it a keyboard order. rebuild()
 * throws the sections away and makes the rows anew when the products change, while refreshStates()
 * only rereads the rows when the filters change. rows_ holds each row with its section title, and
 * the keyboard order, the width and the lookup by section draw on it. Clicks write to the store
 * through callbacks made by membership() and flag(). The RecognizeRows widget, the keyboard helper
 * and the Clear Filters bar live through rebuilds; the rows and headers do not.
 */
#include "Morvanel/Views/Sidebar/SidebarView.h"

#include "Morvanel/Model/Library/ArchTexts.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Sidebar/FilterRow.h"
#include "Morvanel/Views/Sidebar/RecognizeRows.h"
#include "Morvanel/Views/Support/Icons.h"
#include "Morvanel/Views/Support/ListKeyboard.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace morvanel {
namespace {

/// A two-way flag for one value's membership in one of the store's filter sets.
template <typename T>
std::pair<std::function<bool()>, std::function<void(bool)>> membership(LibraryStore& store, T value,
                                                                       const std::set<T>& (LibraryStore::*get)() const,
                                                                       void (LibraryStore::*set)(std::set<T>)) {
    // Both lambdas hold the store by reference and the value by copy, so the store must outlive
    // the rows that keep them.
    return {[&store, value, get] { return (store.*get)().count(value) > 0; },
            [&store, value, get, set](bool on) {
                // The setter takes a whole set, so the current one is copied, changed by this one
                // value and handed back: with {A, B} selected, turning B off sets {A}.
                std::set<T> values = (store.*get)();
                if (on) {
                    values.insert(value);
                } else {
                    values.erase(value);
                }
                (store.*set)(std::move(values));
            }};
}

} // namespace

SidebarView::SidebarView(LibraryStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName("sidebar");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = scroll_ = new QScrollArea(this);
    scroll->setObjectName("sidebarScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus); // the list's own stop takes Tab; the keyboard scrolls to it
    outer->addWidget(scroll, 1);
    content_ = new QWidget(scroll);
    list_ = new QVBoxLayout(content_);
    list_->setContentsMargins(8, 8, 8, 8);
    list_->setSpacing(1);
    scroll->setWidget(content_);
    // Made once and moved into each new Type section by rebuild(), so its progress and an open
    // alert survive a change of products.
    recognize_ = new RecognizeRows(store_, content_);
    // The sidebar's place in the window's Tab chain, between the search field and the Clear Filters bar: rows made
    // later, and widgets that move from section to section, are put after it. Never shown, it never takes the focus.
    keyboardAnchor_ = new QWidget(this);
    keyboardAnchor_->setFocusPolicy(Qt::ClickFocus);
    keyboardAnchor_->hide();
    // Takes the items through a callback, since the rows are replaced on each rebuild. It must
    // exist before the rebuild() at the end of the constructor, which uses it.
    keyboard_ = new ListKeyboard(
        this, [this] { return keyboardItems(); }, [this](QWidget* item) { scroll_->ensureWidgetVisible(item, 0, 8); });

    clearBar_ = new QWidget(this);
    clearBar_->setObjectName("clearBar");
    clearBar_->setAutoFillBackground(true);
    QPalette p = clearBar_->palette();
    p.setColor(QPalette::Window, p.color(QPalette::AlternateBase));
    clearBar_->setPalette(p);
    auto* bar = new QVBoxLayout(clearBar_);
    bar->setContentsMargins(8, 10, 8, 10);
    clear_ = new QToolButton(clearBar_);
    clear_->setObjectName("clearFilters");
    clear_->setText(localized("Clear Filters"));
    clear_->setIcon(Icons::icon("xmark.circle", Icons::Tint::secondary));
    clear_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    clear_->setAutoRaise(true);
    clear_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar->addWidget(clear_);
    outer->addWidget(clearBar_);
    connect(clear_, &QToolButton::clicked, this, [this] { store_.clearFilters(); });

    connect(&store_, &LibraryStore::productsChanged, this, &SidebarView::rebuild);
    connect(&store_, &LibraryStore::filtersChanged, this, &SidebarView::refreshStates);
    rebuild();
}

// Adds a header and an empty holder to the list and returns the holder's layout for the rows. With
// the holder as one widget, a whole section can be hidden at once, as the vendor rows are. Passing
// a header pointer makes the header clickable and hands it back to the caller.
QVBoxLayout* SidebarView::section(const QString& title, QWidget** header) {
    auto* label = new QToolButton(content_);
    label->setObjectName("sectionHeader");
    label->setText(title);
    label->setAutoRaise(true);
    label->setEnabled(header != nullptr); // only a collapsible section's header is a button
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::Disabled, QPalette::ButtonText, Icons::color(Icons::Tint::secondary, p));
    p.setColor(QPalette::ButtonText, Icons::color(Icons::Tint::secondary, p));
    label->setPalette(p);
    list_->addSpacing(list_->count() ? 10 : 0);
    list_->addWidget(label);
    if (header) *header = label;
    auto* holder = new QWidget(content_);
    auto* rows = new QVBoxLayout(holder);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(1);
    list_->addWidget(holder);
    return rows;
}

void SidebarView::rebuild() {
    // Only the products decide which rows exist and their counts; filters only flip the rows' states. The keyboard's
    // place in the list (and the keyboard itself, when it is there) goes to the same row of the new list.
    QWidget* focused = QApplication::focusWidget();
    const bool hadFocus = focused && content_->isAncestorOf(focused);
    // The place is kept as section and title, not as a pointer, because the row itself is about to
    // be deleted. The section is needed too, since two sections could hold the same title.
    QString placeSection, placeTitle;
    for (const auto& [title, row] : rows_) {
        if (keyboard_->visited() && row == keyboardStop()) {
            placeSection = title;
            placeTitle = row->title();
        }
    }
    const bool placeOnHeader = keyboard_->visited() && vendorHeader_ && keyboardStop() == vendorHeader_;
    // takeAt() hands over the item, which is deleted here; spacings and the stretch have no
    // widget. Widgets go through deleteLater(), so recognize_, still inside the old Type holder,
    // stays alive until it is moved to the new one further down.
    while (QLayoutItem* item = list_->takeAt(0)) {
        if (QWidget* gone = item->widget()) {
            gone->hide(); // not drawn under the new rows until it is deleted
            gone->deleteLater();
        }
        delete item;
    }
    rows_.clear();
    const auto add = [this](QVBoxLayout* layout, const QString& sectionTitle, FilterRow* row) {
        layout->addWidget(row);
        rows_.emplace_back(sectionTitle, row);
    };

    const QString format = localized("Format");
    QVBoxLayout* formats = section(format);
    for (const PluginFormat f : allCases<PluginFormat>()) {
        const int n = store_.count(f);
        // A value with a count of zero gets no row; the Status and Location rows below are made
        // whatever their count.
        if (n <= 0) continue;
        auto [isOn, setOn] = membership(store_, f, &LibraryStore::formats, &LibraryStore::setFormats);
        add(formats, format, new FilterRow(QString::fromStdString(label(f)), n, isOn, setOn, content_));
    }

    const QString type = localized("Type");
    QVBoxLayout* kinds = section(type);
    for (const PluginKind k : allCases<PluginKind>()) {
        const int n = store_.count(k);
        if (n <= 0) continue;
        auto [isOn, setOn] = membership(store_, k, &LibraryStore::kinds, &LibraryStore::setKinds);
        add(kinds, type, new FilterRow(QString::fromStdString(label(k)), n, isOn, setOn, content_));
    }
    kinds->addWidget(recognize_); // taken out of the old section before that goes

    const QString architecture = localized("Architecture");
    QVBoxLayout* arches = section(architecture);
    for (const ArchClass a :
         {ArchClass::universal, ArchClass::arm, ArchClass::intel, ArchClass::legacy, ArchClass::unknown}) {
        const int n = store_.count(a);
        if (n <= 0) continue;
        auto [isOn, setOn] = membership(store_, a, &LibraryStore::architectures, &LibraryStore::setArchitectures);
        add(arches, architecture, new FilterRow(ArchTexts::filterLabel(a), n, isOn, setOn, content_));
    }

    const QString status = localized("Status");
    QVBoxLayout* flags = section(status);
    // The counterpart of membership() for the store's yes-or-no filters: the same pair of
    // callbacks, but calling a bool getter and setter directly.
    const auto flag = [this](bool (LibraryStore::*get)() const, void (LibraryStore::*set)(bool)) {
        return std::pair<std::function<bool()>, std::function<void(bool)>>{[this, get] { return (store_.*get)(); },
                                                                           [this, set](bool on) { (store_.*set)(on); }};
    };
    {
        auto [isOn, setOn] = flag(&LibraryStore::onlyProblems, &LibraryStore::setOnlyProblems);
        add(flags, status, new FilterRow(localized("With issues"), store_.problemCount(), isOn, setOn, content_));
    }
    {
        auto [isOn, setOn] = flag(&LibraryStore::onlyVersionMismatch, &LibraryStore::setOnlyVersionMismatch);
        add(flags, status,
            new FilterRow(localized("Different versions"), store_.mismatchCount(), isOn, setOn, content_));
    }
    {
        auto [isOn, setOn] = flag(&LibraryStore::onlyDuplicates, &LibraryStore::setOnlyDuplicates);
        add(flags, status,
            new FilterRow(localized("Duplicate formats"), store_.duplicateCount(), isOn, setOn, content_));
    }

    const QString location = localized("Location");
    QVBoxLayout* scopes = section(location);
    for (const InstallScope s : allCases<InstallScope>()) {
        auto [isOn, setOn] = membership(store_, s, &LibraryStore::scopes, &LibraryStore::setScopes);
        add(scopes, location, new FilterRow(QString::fromStdString(label(s)), store_.count(s), isOn, setOn, content_));
    }

    const QString vendor = localized("Vendor");
    QWidget* header = nullptr;
    QVBoxLayout* vendors = section(vendor, &header);
    vendorRows_ = vendors->parentWidget();
    for (const auto& pair : store_.vendorCounts()) {
        std::string name = pair.name;
        auto [isOn, setOn] = membership(store_, name, &LibraryStore::vendors, &LibraryStore::setVendors);
        add(vendors, vendor, new FilterRow(QString::fromStdString(name), pair.count, isOn, setOn, content_));
    }
    auto* toggle = static_cast<QToolButton*>(header);
    vendorHeader_ = toggle;
    // The new name takes this header out of the "sectionHeader" search below, which is why its
    // width is added on its own.
    toggle->setObjectName("vendorHeader");
    toggle->setArrowType(showVendors_ ? Qt::DownArrow : Qt::RightArrow);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(toggle, &QToolButton::clicked, this, [this] { setShowVendors(!showVendors_); });
    vendorRows_->setVisible(showVendors_);
    list_->addStretch(1);
    // The widest label outside the vendor rows, for minimumSizeHint(). Vendor names are left out,
    // so one long name can't widen the sidebar; it is cut instead.
    widestLabel_ = 0;
    for (const auto& [title, row] : rows_)
        if (title != vendor) widestLabel_ = std::max(widestLabel_, row->fullWidth());
    for (QToolButton* header : content_->findChildren<QToolButton*>("sectionHeader"))
        widestLabel_ = std::max(widestLabel_, header->sizeHint().width());
    widestLabel_ = std::max(widestLabel_, toggle->sizeHint().width());
    updateGeometry();
    refreshStates();

    keyboard_->refresh(keyboardAnchor_);
    QWidget* place = placeOnHeader ? vendorHeader_ : nullptr;
    for (const auto& [title, row] : rows_)
        if (!placeSection.isEmpty() && title == placeSection && row->title() == placeTitle) place = row;
    // If the old row has no match, place is null and no stop is set here. Focus is taken only if
    // it was in the list before, so a rebuild doesn't pull it from another field.
    if (place) {
        keyboard_->setStop(place);
        if (hadFocus) place->setFocus(Qt::OtherFocusReason);
    }
}

std::vector<QWidget*> SidebarView::keyboardItems() const {
    // The sections' rows in order, the recognition's buttons at the end of "Type", the Vendor header before its rows.
    std::vector<QWidget*> items;
    const QString format = localized("Format"), type = localized("Type"), vendor = localized("Vendor");
    bool recognition = false, header = false;
    // Runs before each row with that row's section and puts in what belongs ahead of it, once
    // each. With rows in Format, Type and Status, the first Status row brings in the two
    // recognition buttons; the first Vendor row brings in the Vendor header.
    const auto add = [&](const QString& section) {
        if (!recognition && section != format && section != type) {
            items.push_back(recognize_->recognizeButton());
            items.push_back(recognize_->stopButton());
            recognition = true;
        }
        if (!header && section == vendor && vendorHeader_) {
            items.push_back(vendorHeader_);
            header = true;
        }
    };
    for (const auto& [title, row] : rows_) {
        add(title);
        items.push_back(row);
    }
    // With no vendor rows the loop never reaches that section, so the header is added here;
    // otherwise this call adds nothing.
    add(vendor);
    return items;
}

QWidget* SidebarView::keyboardStop() const {
    return keyboard_->stop();
}

// Room for the widest label, the margins and a scroll bar, kept between 200 and 300. With margins
// of 8 + 8, no frame and a bar of 16, a label of 190 gives 222, one of 120 gives 200 and one of
// 290 gives 300.
QSize SidebarView::minimumSizeHint() const {
    const QMargins margins = list_->contentsMargins();
    const int needed = widestLabel_ + margins.left() + margins.right() + 2 * scroll_->frameWidth() +
                       scroll_->verticalScrollBar()->sizeHint().width();
    return {std::clamp(needed, 200, 300), QWidget::minimumSizeHint().height()};
}

void SidebarView::setShowVendors(bool show) {
    // Kept in a member, so the next rebuild() shows the vendor section as it was left.
    showVendors_ = show;
    if (vendorRows_) vendorRows_->setVisible(show);
    if (vendorHeader_) vendorHeader_->setArrowType(show ? Qt::DownArrow : Qt::RightArrow);
}

void SidebarView::refreshStates() {
    for (auto& [title, row] : rows_) row->refresh();
    clearBar_->setVisible(store_.hasActiveFilters());
}

// The pointers are good until the next rebuild(), which deletes the rows.
std::vector<FilterRow*> SidebarView::rows(const QString& sectionTitle) const {
    std::vector<FilterRow*> out;
    for (const auto& [title, row] : rows_)
        if (title == sectionTitle) out.push_back(row);
    return out;
}

} // namespace morvanel
