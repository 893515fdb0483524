#pragma once

#include "MorvanelCore/Removal/UninstallReport.h"

#include <QWidget>

#include <functional>

namespace morvanel {

/// The last page of a removal: how many items went to the Trash and how much emptying it frees, that History can
/// restore them, the background-services notice, and the items that failed with their messages. Changes nothing.
class ResultView : public QWidget {
    Q_OBJECT
public:
    ResultView(UninstallReport report, bool touchedServices, std::function<void()> onClose, QWidget* parent = nullptr);

    /// The outcome line: "No items were moved", or how many items went to the Trash.
    static QString outcome(const UninstallReport& report);
};

} // namespace morvanel
