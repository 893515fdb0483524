#pragma once

#include "Morvanel/Model/Sessions/UninstallSession.h"

#include <QCheckBox>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace morvanel {

/// The review page of the uninstall sheet: header with the mode picker, the notices and the content of the mode,
/// and the footer with what will go and the two buttons. Every checkbox writes straight into the session.
class ReviewView : public QWidget {
    Q_OBJECT
public:
    ReviewView(UninstallSession& session, std::function<void()> onCancel, QWidget* parent = nullptr);

private:
    /// Builds the scrolled part anew (mode, search result, notice or running DAWs changed).
    void rebuild();
    /// Brings the checkboxes, the footer and the button's state to the session's choices.
    void sync();

    UninstallSession& session_;
    QPushButton* complete_;
    QPushButton* formatsOnly_;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QLabel* summary_;
    QLabel* detail_;
    QPushButton* moveToTrash_;
    std::vector<std::function<void()>> syncs_; ///< one per checkbox or group of the current content
};

/// One plug-in file: format badge, version, path shortened in the middle, size.
class InstanceLine : public QWidget {
    Q_OBJECT
public:
    explicit InstanceLine(const PluginInstance& instance, QWidget* parent = nullptr);
};

/// A checkbox whose click asks for all or nothing instead of stepping through its three states.
class GroupCheckBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;
Q_SIGNALS:
    /// The user asked to choose every item (true) or none.
    void allRequested(bool on);

protected:
    void nextCheckState() override { Q_EMIT allRequested(checkState() != Qt::Checked); }
};

/// Texts of the complete mode, built from a search result.
struct CompleteTexts {
    /// The last components of the unreadable places, joined by " and ".
    static QString locationNames(const RelatedResult& result);
    /// Up to three sharer names, and how many more.
    static QString sharedNames(const RelatedResult& result);
    /// The sentence on installer files kept because others use them.
    static QString sharedNotice(const RelatedResult& result);
    /// The help text of a confidence.
    static QString confidenceHelp(Confidence confidence);
};

} // namespace morvanel
