#pragma once

#include <QWidget>

#include <vector>

class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace morvanel {

class FilterRow;
class ListKeyboard;
class RecognizeRows;
class LibraryStore;

/// The filter sidebar: Format, Type, Architecture, Status, Location and Vendor, each value a row with the number of
/// products of the whole library; the kind recognition's notice; "Clear Filters" while a filter is on. The rows are
/// built again only when the products change. The rows and the buttons among them are one list for the keyboard: one
/// stop of the window's Tab chain, moved through with the arrow keys, Space flipping a row.
class SidebarView : public QWidget {
    Q_OBJECT

public:
    explicit SidebarView(LibraryStore& store, QWidget* parent = nullptr);

    /// The rows of a section by its title ("Format", "Type", ...), in order.
    std::vector<FilterRow*> rows(const QString& section) const;
    bool showVendors() const { return showVendors_; }
    void setShowVendors(bool show);
    QToolButton* clearButton() const { return clear_; }
    RecognizeRows* recognizeRows() const { return recognize_; }
    QScrollArea* scrollArea() const { return scroll_; }
    /// The rows and buttons of the list, in their order on screen.
    std::vector<QWidget*> keyboardItems() const;
    /// The item of the list that Tab lands on.
    QWidget* keyboardStop() const;

    /// Wide enough for every section title and every row but the vendors' whole, the scroll bar beside them (from
    /// 200 to 300 points): a vendor's name is the one label that may be cut.
    QSize minimumSizeHint() const override;

private:
    void rebuild();
    void refreshStates();
    QVBoxLayout* section(const QString& title, QWidget** header = nullptr);

    LibraryStore& store_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    QWidget* vendorRows_ = nullptr;
    QToolButton* vendorHeader_ = nullptr;
    RecognizeRows* recognize_ = nullptr; ///< kept through rebuilds, so an open confirmation stays
    QToolButton* clear_ = nullptr;
    QWidget* clearBar_ = nullptr;
    bool showVendors_ = true;
    std::vector<std::pair<QString, FilterRow*>> rows_;
    ListKeyboard* keyboard_ = nullptr;
    QWidget* keyboardAnchor_ = nullptr;
    int widestLabel_ = 0; ///< the width the rows and titles that must show whole need
};

} // namespace morvanel
