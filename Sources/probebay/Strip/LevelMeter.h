#pragma once

#include <QWidget>

namespace morvanel::probebay {

/// The strip's level meter: a continuous bar from 0 to 1, drawn in the warning colour from 0.8 and the critical
/// colour from 0.95. Main thread.
class LevelMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr double warningValue = 0.8;
    static constexpr double criticalValue = 0.95;

    explicit LevelMeter(QWidget* parent);

    double value() const { return value_; }
    /// Sets the shown level, kept within 0 to 1 (not a number shows 0).
    void setValue(double value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_ = 0;
};

} // namespace morvanel::probebay
