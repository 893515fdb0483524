#pragma once

#include "MorvanelCore/Model/ArchClass.h"
#include "MorvanelCore/Model/PluginFormat.h"

#include <QWidget>

#include <vector>

class QPainter;

namespace morvanel {

/// Drawing of format badges, shared by the table's cells and the badge widgets.
struct BadgePainter {
    /// The badge font: 10 points, semibold.
    static QFont font(const QFont& base);
    /// The size of one format's badge.
    static QSize badgeSize(PluginFormat format, const QFont& base);
    /// Draws `formats` left to right in `rect` (vertically centred), as many badges as fit and "+k" for the rest.
    /// Gives the number of badges drawn. On a selected row (`onSelection`) each badge keeps its own colours on an
    /// opaque ground and "+k" takes the selection's text colour.
    static int paint(QPainter& painter, const QRect& rect, const std::vector<PluginFormat>& formats,
                     const QPalette& palette, const QFont& base, bool onSelection = false);
    /// "+k": the number of formats left out, written in the user's locale.
    static QString remainder(int left);
    /// The badges that fit `width`, by the shared overflow rule.
    static int fitting(const std::vector<PluginFormat>& formats, int width, const QFont& base);
    /// "VST3, AU": the tooltip of a row of badges.
    static QString labels(const std::vector<PluginFormat>& formats);
};

/// One format's label on a rounded grey ground.
class FormatBadge : public QWidget {
    Q_OBJECT
public:
    explicit FormatBadge(PluginFormat format, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    PluginFormat format_;
};

/// A row of format badges that shows as many as fit and "+k" for the others; its tooltip names them all.
class FormatBadges : public QWidget {
    Q_OBJECT
public:
    explicit FormatBadges(std::vector<PluginFormat> formats = {}, QWidget* parent = nullptr);
    void setFormats(std::vector<PluginFormat> formats);
    const std::vector<PluginFormat>& formats() const { return formats_; }
    /// How many badges the current width shows.
    int shownCount() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<PluginFormat> formats_;
};

/// An architecture class's label with its symbol, both in the class's tint.
class ArchBadge : public QWidget {
    Q_OBJECT
public:
    explicit ArchBadge(ArchClass arch, QWidget* parent = nullptr);
    QSize sizeHint() const override;

    /// The class's symbol id and tint.
    static QString symbol(ArchClass arch);
    static QColor tint(ArchClass arch, const QPalette& palette);
    /// Draws the badge at the start of `rect`, vertically centred; on a selected row (`onSelection`) on a ground of
    /// the window's base colour, so its tint stays legible on the selection's.
    static void paint(QPainter& painter, const QRect& rect, ArchClass arch, const QPalette& palette, const QFont& font,
                      bool onSelection = false);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ArchClass arch_;
};

} // namespace morvanel
