#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QWidget;

namespace morvanel {

/// Makes a column of widgets (a sidebar's rows and buttons) move with the keyboard as one list does: the list is a
/// single stop of the window's Tab chain, the item that last had the keyboard; Up and Down go to the previous and
/// next item shown, Home and End to the first and last, Space presses the item. The other items take the keyboard
/// only from a click, so Tab and Shift+Tab leave the list for the window's next or previous part.
class ListKeyboard : public QObject {
    Q_OBJECT

public:
    /// `items` gives the list's widgets in their order on screen; `reveal` scrolls one into view when the keyboard
    /// moves to it.
    ListKeyboard(QWidget* owner, std::function<std::vector<QWidget*>()> items,
                 std::function<void(QWidget*)> reveal = {});

    /// After the items were made again: watches the new ones, puts them after `anchor` in the Tab chain (new
    /// widgets would come last in the window, after every other part) and keeps one shown item as the stop.
    /// `anchor` is a widget that keeps its place in the chain (it is never moved to another parent) and has a focus
    /// policy (Qt does not order widgets without one).
    void refresh(QWidget* anchor);
    /// The item that Tab lands on.
    QWidget* stop() const { return stop_; }
    /// Whether the keyboard has been in the list: only then does the stop stay where it left the list.
    bool visited() const { return visited_; }
    /// Makes `item`, one of the items, the one Tab lands on.
    void setStop(QWidget* item) { makeStop(item); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<QWidget*> shown() const;
    /// Makes `item` the one stop of the list.
    void makeStop(QWidget* item);
    /// Keeps the stop on a shown item once items appear or go.
    void keepStop();
    void moveTo(QWidget* item);

    QWidget* owner_;
    std::function<std::vector<QWidget*>()> items_;
    std::function<void(QWidget*)> reveal_;
    QPointer<QWidget> stop_;
    bool checking_ = false; ///< a check of the stop is queued
    bool visited_ = false;  ///< an item has had the keyboard
};

} // namespace morvanel
