#pragma once

#include <QAbstractButton>

#include <functional>

namespace morvanel {

/// One filter value in the sidebar: a check symbol, the title and the number of products; the whole row flips it. A
/// title too long for the row is cut at its end and shown whole in the row's tooltip.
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

    /// The title as drawn at the current width, on one line.
    QString shownTitle() const;
    bool isElided() const { return shownTitle() != text(); }
    /// The width at which the title and the count show whole.
    int fullWidth() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont countFont() const;
    int countWidth() const;
    /// The title's first line (a title holding a line break shows that line, cut, as a cell of the table does).
    QString titleLine() const;
    void refreshToolTip();

    int count_;
    std::function<bool()> isOn_;
    std::function<void(bool)> setOn_;
};

} // namespace morvanel
