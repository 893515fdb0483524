#pragma once

// The three test controls of a file's card: the format badge with the test's status, the line that says what the
// test does or found, and the button that opens the plug-in for testing. They read the library store and start
// tests only through its `probe`.

#include "Morvanel/Model/Inspector/InspectorTexts.h"
#include "Morvanel/Views/Support/Icons.h"
#include "MorvanelCore/Model/PluginInstance.h"

#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <optional>

class QLabel;

namespace morvanel {

class LibraryStore;

/// The colour a text or symbol of the inspector is drawn in.
Icons::Tint iconTint(Tint tint);

/// A small turning arc: work under way.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void timerEvent(QTimerEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int angle_ = 0;
    int timer_ = 0;
};

/// The file's format badge. For a file the tests refuse on this machine it is only the badge, with the reason as
/// its tooltip; otherwise a borderless button that starts a test, with the test's status beside the badge.
class ProbeBadgeView : public QWidget {
    Q_OBJECT
public:
    ProbeBadgeView(LibraryStore& store, PluginInstance instance, QWidget* parent = nullptr);

    /// The button, or none for a refused file.
    QAbstractButton* button() const { return button_; }
    /// The status shown beside the badge (for a refused file, the default).
    const BadgeStatus& status() const { return status_; }

private:
    void refresh();

    LibraryStore& store_;
    PluginInstance instance_;
    QAbstractButton* button_ = nullptr;
    QLabel* symbol_ = nullptr;
    Spinner* spinner_ = nullptr;
    BadgeStatus status_;
};

/// What the test of the file is doing, or what the last one found; nothing when there is nothing to say.
class ProbeStatusLineView : public QWidget {
    Q_OBJECT
public:
    ProbeStatusLineView(LibraryStore& store, PluginInstance instance, QWidget* parent = nullptr);

    const std::optional<StatusLine>& line() const { return line_; }
    QString text() const;

private:
    void refresh();

    LibraryStore& store_;
    PluginInstance instance_;
    QLabel* symbol_;
    QLabel* text_;
    std::optional<StatusLine> line_;
};

/// "Open to Test", or "Test Again" when the file has a current result; disabled while a test of the file runs. The
/// keyboard it has when a test begins waits on `parking` (the card's test badge) and comes back when the test ends.
class ProbeButton : public QPushButton {
    Q_OBJECT
public:
    ProbeButton(LibraryStore& store, PluginInstance instance, QWidget* parking = nullptr, QWidget* parent = nullptr);

private:
    void refresh();

    LibraryStore& store_;
    PluginInstance instance_;
    QPointer<QWidget> parking_;
};

} // namespace morvanel
