#include "ui/focus_frame.h"

#include <QApplication>
#include <QPainter>

namespace telvaris {

// The frame stands this far outside the control, in the gap around it.
constexpr int kMargin = 2;

FocusFrame::FocusFrame(QWidget* window, const QColor& colour) : QWidget(window), colour_(colour) {
    setObjectName(QStringLiteral("focusFrame"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { follow(now); });
}

void FocusFrame::follow(QWidget* focused) {
    // A combo box's or spin box's inner line edit stands for the control.
    while (focused != nullptr && focused->focusProxy() == nullptr && focused->parentWidget() &&
           focused->parentWidget()->focusProxy() == focused) {
        focused = focused->parentWidget();
    }
    following_ = focused;
    if (focused == nullptr || focused->window() != window() || !focused->isVisible()) {
        hide();
        return;
    }
    const QPoint at = focused->mapTo(parentWidget(), QPoint(0, 0));
    setGeometry(QRect(at, focused->size()).adjusted(-kMargin, -kMargin, kMargin, kMargin));
    raise();
    show();
    update();
}

void FocusFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QPen pen(colour_, 1, Qt::DotLine);
    painter.setPen(pen);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace telvaris
