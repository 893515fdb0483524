#pragma once

#include "MorvanelCore/Model/PluginInstance.h"

#include <QWidget>

#include <functional>
#include <vector>

class QGridLayout;
class QPushButton;

namespace morvanel {

class LibraryStore;
class ProbeBadgeView;
class ProbeButton;
class ProbeStatusLineView;

/// Buttons side by side while they fit the width, else one under another.
class ActionRow : public QWidget {
    Q_OBJECT
public:
    explicit ActionRow(QWidget* parent = nullptr);
    void addButton(QWidget* button);
    bool isStacked() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int kSpacing = 6;
    bool fits(int width) const;
    std::vector<QWidget*> buttons_;
};

/// One installed file of a product: its test badge, version and architecture; its issues; what its test does or
/// found; its properties; its path with a way to reveal it; and its buttons.
class InstanceCard : public QWidget {
    Q_OBJECT
public:
    /// `onUninstall`, when set, uninstalls only this file of its product.
    InstanceCard(LibraryStore& store, PluginInstance instance, std::function<void()> onUninstall,
                 QWidget* parent = nullptr);

    const PluginInstance& instance() const { return instance_; }
    ProbeBadgeView* badge() const { return badge_; }
    ProbeStatusLineView* statusLine() const { return statusLine_; }
    /// The test button, none for a file the tests refuse on this machine.
    ProbeButton* probeButton() const { return probeButton_; }
    /// "Uninstall Only This Format…", none when the product has a single file.
    QPushButton* uninstallButton() const { return uninstallButton_; }
    /// The property grid's rows in order: label and whole value.
    std::vector<std::pair<QString, QString>> rows() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void addRow(const QString& label, const QString& value);

    PluginInstance instance_;
    std::function<void()> onUninstall_;
    ProbeBadgeView* badge_ = nullptr;
    ProbeStatusLineView* statusLine_ = nullptr;
    ProbeButton* probeButton_ = nullptr;
    QPushButton* uninstallButton_ = nullptr;
    QGridLayout* grid_ = nullptr;
};

} // namespace morvanel
