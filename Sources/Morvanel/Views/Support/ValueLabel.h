#pragma once

#include <QLabel>

namespace morvanel {

/// A value shown as data: plain text, selectable, cut in the middle ("/Library/Au…/Synth.vst3") or, for a title, at
/// its end when it does not fit on its lines, with the whole value as its tooltip. Copying while it is cut copies the
/// whole value. It takes any width it is given: however long the value, it never widens what holds it.
class ValueLabel : public QLabel {
    Q_OBJECT
public:
    /// At most `maxLines` lines (1 or more); a value longer than that is cut in the last, in its middle or as `cut`
    /// says.
    explicit ValueLabel(const QString& value, QWidget* parent = nullptr, int maxLines = 1,
                        Qt::TextElideMode cut = Qt::ElideMiddle);

    const QString& value() const { return value_; }
    /// Whether the value is shown otherwise than whole on one line (broken over lines, or cut) at the current width.
    bool isElided() const { return text() != value_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    /// The value laid out in `width`: its lines joined by line feeds.
    QString shown(int width) const;
    void refresh();

    QString value_;
    int maxLines_;
    Qt::TextElideMode cut_;
};

} // namespace morvanel
