#include "Strip/LevelMeter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace morvanel::probebay {

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
    setObjectName("levelMeter");
}

void LevelMeter::setValue(double value) {
    value = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    if (value != value_) {
        value_ = value;
        update();
    }
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(frame, 2, 2);
    if (value_ <= 0) {
        return;
    }
    const QColor colour = value_ >= criticalValue  ? QColor(220, 50, 40)
                          : value_ >= warningValue ? QColor(240, 190, 30)
                                                   : QColor(60, 180, 75);
    QRectF bar = frame.adjusted(1, 1, -1, -1);
    bar.setWidth(bar.width() * value_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRect(bar);
}

} // namespace morvanel::probebay
