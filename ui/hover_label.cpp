/*
 * Turns raw mouse events into clicks and move reports, with one flag carrying a press over to its
 * release.
 */
#include "ui/hover_label.h"

#include <QMouseEvent>

namespace telvaris {

HoverLabel::HoverLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);  // a caption, never markup
    // Without tracking, Qt sends moves only while a button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
}

void HoverLabel::setBackground(const QColor& colour) {
    background_ = colour;
    QPalette p = palette();
    p.setColor(QPalette::Window, colour);
    setPalette(p);
}

void HoverLabel::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
}

void HoverLabel::mouseDoubleClickEvent(QMouseEvent*) {
    // Qt sends this in place of the second press, so the release that follows finds no press to
    // complete.
    pressed_ = false;
}

void HoverLabel::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    // Cleared before the signal, so slots run with the press already finished.
    pressed_ = false;
    if (click) {
        emit clicked();
    }
}

void HoverLabel::mouseMoveEvent(QMouseEvent*) {
    emit mouseMoved();
}

}  // namespace telvaris
