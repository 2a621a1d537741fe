// A thin dotted frame drawn around whichever control of a window has the keyboard focus, so that
// every Tab stop shows where the focus is, also flat controls drawn black on black.
#pragma once

#include <QPointer>
#include <QWidget>

namespace telvaris {

class FocusFrame : public QWidget {
    Q_OBJECT

public:
    // Follows the focus among window's controls; colour is the frame's.
    FocusFrame(QWidget* window, const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow(QWidget* focused);

    QColor colour_;                // the frame's colour
    QPointer<QWidget> following_;  // the control framed, or none
};

}  // namespace telvaris
