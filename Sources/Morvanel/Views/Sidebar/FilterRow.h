#pragma once

#include <QAbstractButton>

#include <functional>

namespace morvanel {

/// One filter value in the sidebar: a check symbol, the title and the number of products; the whole row flips it.
class FilterRow : public QAbstractButton {
    Q_OBJECT

public:
    /// `isOn` reads the filter from the store, `setOn` writes it.
    FilterRow(const QString& title, int count, std::function<bool()> isOn, std::function<void(bool)> setOn,
              QWidget* parent = nullptr);

    QString title() const { return text(); }
    int count() const { return count_; }
    /// Reads the filter again from the store.
    void refresh();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int count_;
    std::function<bool()> isOn_;
    std::function<void(bool)> setOn_;
};

} // namespace morvanel
