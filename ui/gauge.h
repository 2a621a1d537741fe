// The progress gauge: a bar from 0 to 100 percent with the percentage written over it.
#pragma once

#include <QWidget>

#include "core/progress.h"

namespace telvaris {

class TGauge : public QWidget, public ProgressSink {
    Q_OBJECT

public:
    explicit TGauge(QWidget* parent = nullptr);

    int progress() const { return shown_.value(); }
    // Clamps to 0..100; a change repaints at once, without waiting for the event loop, so that
    // progress shows while a job holds the event loop.
    void setProgress(std::int64_t percent);
    void report(std::int64_t percent) override { setProgress(percent); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ShownPercent shown_;  // the percentage drawn
};

}  // namespace telvaris
