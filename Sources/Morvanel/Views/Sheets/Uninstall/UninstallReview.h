#pragma once

#include "Morvanel/Model/Sessions/UninstallSession.h"
#include "Morvanel/Views/Sheets/Review/ReviewList.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QLabel;
class QPushButton;

namespace morvanel {

/// The review page of the uninstall sheet: header with the mode picker, the list of the notices and the content of
/// the mode, and the footer with what will go and the two buttons. Every checkbox writes straight into the session.
class ReviewView : public QWidget {
    Q_OBJECT
public:
    ReviewView(UninstallSession& session, std::function<void()> onCancel, QWidget* parent = nullptr);

    ReviewList* list() const { return list_; }

private:
    /// Lists the content anew (mode, search result, notice or running DAWs changed).
    void rebuild();
    /// Brings the checkboxes, the footer and the button's state to the session's choices.
    void sync();

    UninstallSession& session_;
    QPushButton* complete_;
    QPushButton* formatsOnly_;
    ReviewList* list_;
    QLabel* summary_;
    QLabel* detail_;
    QPushButton* moveToTrash_;
    /// Which groups of related files are open, by kind, for as long as the review is shown.
    std::map<RelatedKind, bool> open_;
};

/// One plug-in file: format badge, version, path shortened in the middle (the whole path as its tooltip), size;
/// with a checkbox in "Only some formats", which a click anywhere on the line works.
class InstanceRow : public ReviewLine {
public:
    /// `session` for a line with a checkbox, none for a plain one.
    InstanceRow(PluginInstance instance, UninstallSession* session);
    const PluginInstance& instance() const { return instance_; }
    bool isChecked() const;

    ReviewLayout layout(int width, const QFont& font) const override;
    void act(int action) override;
    QString accessibleText() const override;
    std::optional<Qt::CheckState> checkState() const override;

private:
    PluginInstance instance_;
    UninstallSession* session_;
};

/// The related items of one kind under a checkbox for them all (checked, mixed or clear), with their total size;
/// its rows open and close under it.
class RelatedGroupRow : public ReviewLine {
public:
    RelatedGroupRow(RelatedKind kind, std::vector<RelatedItem> items, UninstallSession& session);
    Qt::CheckState state() const;
    /// The size of all the group's items, chosen or not.
    QString sizeText() const;

    ReviewLayout layout(int width, const QFont& font) const override;
    void act(int action) override;
    QString accessibleText() const override;
    std::optional<Qt::CheckState> checkState() const override { return state(); }

private:
    RelatedKind kind_;
    std::vector<RelatedItem> items_;
    UninstallSession& session_;
};

/// One related item: its checkbox, name, folder, reasons, warnings, confidence, size and a way to reveal it.
class RelatedRow : public ReviewLine {
public:
    /// `view` carries the alert of a reveal that nothing can show.
    RelatedRow(RelatedItem item, UninstallSession& session, QWidget* view);
    const RelatedItem& item() const { return item_; }
    bool isChecked() const;

    ReviewLayout layout(int width, const QFont& font) const override;
    void act(int action) override;
    QString accessibleText() const override;
    std::optional<Qt::CheckState> checkState() const override;

private:
    RelatedItem item_;
    UninstallSession& session_;
    QPointer<QWidget> view_;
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
