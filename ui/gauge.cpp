/*
 * Draws a percentage as a bar with the number over it. A changed value triggers an immediate
 * paint, which reads the stored percentage back.
 */
#include "ui/gauge.h"

#include <QPainter>

namespace telvaris {
namespace {
const QColor kBar(64, 0, 0);
const QColor kBackground(Qt::white);
}  // namespace

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
    // Qt skips erasing the background, so paintEvent must cover the whole widget: border, bar and
    // rest together do.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGauge::setProgress(std::int64_t percent) {
    if (shown_.update(percent)) {
        repaint();
    }
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect inside = rect().adjusted(1, 1, -1, -1);
    painter.setPen(QColor(128, 128, 128));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));  // the single border
    // Integer division rounds down: 198 pixels at 33 percent give a bar of 65, and the rest takes
    // the other 133.
    const int barWidth = inside.width() * shown_.value() / 100;
    const QRect bar(inside.left(), inside.top(), barWidth, inside.height());
    const QRect rest(inside.left() + barWidth, inside.top(), inside.width() - barWidth,
                     inside.height());
    painter.fillRect(bar, kBar);
    painter.fillRect(rest, kBackground);

    // The percentage, in the colour of whatever it does not stand on.
    const QString text = QString::number(shown_.value()) + QLatin1Char('%');
    painter.setFont(font());
    painter.setClipRect(bar);
    painter.setPen(kBackground);
    painter.drawText(inside, Qt::AlignCenter, text);
    // The same text at the same place, clipped to the other part, so a digit across the edge
    // changes colour there.
    painter.setClipRect(rest);
    painter.setPen(kBar);
    painter.drawText(inside, Qt::AlignCenter, text);
}

}  // namespace telvaris
