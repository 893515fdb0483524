#pragma once

#include "Morvanel/Views/Support/Icons.h"

#include <QString>
#include <QWidget>

class QLabel;

namespace morvanel {

/// A line of text with a tinted symbol before it, on a rounded ground lightly tinted the same; the text keeps the
/// ordinary colour and wraps onto as many lines as it needs. The inspector and the sheets share it.
class Notice : public QWidget {
    Q_OBJECT
public:
    /// `text` is the finished sentence; it is shown as plain text.
    Notice(const QString& symbol, Icons::Tint tint, const QString& text, QWidget* parent = nullptr);
    QString text() const;
    const QString& symbol() const { return symbol_; }
    Icons::Tint tint() const { return tint_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    Icons::Tint tint_;
    QLabel* text_;
};

} // namespace morvanel
