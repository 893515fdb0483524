#include "Morvanel/Views/Window/ContentView.h"

#include "Morvanel/Model/Library/LibraryStore.h"

#include <QShowEvent>

namespace morvanel {

ContentView::ContentView(LibraryStore& store, AppUpdater& updater, QWidget* parent)
    : QWidget(parent), store_(store), updater_(updater) {
    setObjectName("contentView");
}

int ContentView::shownRowCount() const {
    return static_cast<int>(store_.rows().size());
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each appearance asks for a scan; one asked for while another runs starts nothing.
    if (!event->spontaneous()) store_.scan();
}

} // namespace morvanel
