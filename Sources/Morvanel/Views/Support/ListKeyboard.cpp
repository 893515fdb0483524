#include "Morvanel/Views/Support/ListKeyboard.h"

#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace morvanel {

ListKeyboard::ListKeyboard(QWidget* owner, std::function<std::vector<QWidget*>()> items,
                           std::function<void(QWidget*)> reveal)
    : QObject(owner), owner_(owner), items_(std::move(items)), reveal_(std::move(reveal)) {}

namespace {

/// Whether `item` is shown in `owner`, or will be once the event loop shows the widgets just made: nothing between
/// them was hidden on purpose (a widget made inside a shown one counts as hidden only until then).
bool shownIn(const QWidget* item, const QWidget* owner) {
    for (const QWidget* w = item; w && w != owner; w = w->parentWidget())
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
    return true;
}

} // namespace

std::vector<QWidget*> ListKeyboard::shown() const {
    std::vector<QWidget*> out;
    for (QWidget* item : items_())
        if (item->isEnabled() && shownIn(item, owner_)) out.push_back(item);
    return out;
}

void ListKeyboard::refresh(QWidget* anchor) {
    QWidget* previous = anchor;
    for (QWidget* item : items_()) {
        item->installEventFilter(this); // once per item, however often it is asked
        if (item != stop_) item->setFocusPolicy(Qt::ClickFocus);
        if (previous) QWidget::setTabOrder(previous, item);
        previous = item;
    }
    keepStop();
}

void ListKeyboard::makeStop(QWidget* item) {
    if (stop_ == item) return;
    if (stop_) stop_->setFocusPolicy(Qt::ClickFocus);
    stop_ = item;
    if (item) item->setFocusPolicy(Qt::StrongFocus);
}

void ListKeyboard::keepStop() {
    // Until the keyboard has been in the list, Tab lands on its first item.
    const std::vector<QWidget*> items = shown();
    if (visited_ && stop_ && std::find(items.begin(), items.end(), stop_.data()) != items.end()) return;
    makeStop(items.empty() ? nullptr : items.front());
}

void ListKeyboard::moveTo(QWidget* item) {
    makeStop(item);
    // A focus the keyboard moved: the style draws the item's focus frame, as after Tab.
    item->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    item->setFocus(Qt::OtherFocusReason);
    if (reveal_) reveal_(item);
}

bool ListKeyboard::eventFilter(QObject* watched, QEvent* event) {
    auto* item = qobject_cast<QWidget*>(watched);
    if (!item) return false;
    switch (event->type()) {
    case QEvent::FocusIn:
        visited_ = true;
        makeStop(item);
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::EnabledChange:
        // Items shown or hidden together (a section folded away) are looked at once, when all have changed.
        if (!checking_) {
            checking_ = true;
            QTimer::singleShot(0, this, [this] {
                checking_ = false;
                keepStop();
            });
        }
        break;
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & ~Qt::KeypadModifier) break;
        const std::vector<QWidget*> items = shown();
        const auto at = std::find(items.begin(), items.end(), item);
        if (at == items.end()) break;
        QWidget* next = nullptr;
        switch (key->key()) {
        case Qt::Key_Up: next = at == items.begin() ? item : *(at - 1); break;
        case Qt::Key_Down: next = at + 1 == items.end() ? item : *(at + 1); break;
        case Qt::Key_Home: next = items.front(); break;
        case Qt::Key_End: next = items.back(); break;
        default: break;
        }
        if (!next) break;
        if (next != item) moveTo(next);
        return true;
    }
    default: break;
    }
    return false;
}

} // namespace morvanel
