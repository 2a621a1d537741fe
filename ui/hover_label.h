// A label that reports clicks and mouse moves: the ENCODE and DECODE panels and HELP.
#pragma once

#include <QLabel>

namespace telvaris {

class HoverLabel : public QLabel {
    Q_OBJECT

public:
    explicit HoverLabel(const QString& text, QWidget* parent = nullptr);

    void setBackground(const QColor& colour);
    QColor background() const { return background_; }

signals:
    // A click: released over the label after a press on it. The second click of a double
    // click is not one, so a double click acts once.
    void clicked();
    void mouseMoved();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QColor background_;     // the colour behind the caption
    bool pressed_ = false;  // a press that may become a click
};

}  // namespace telvaris
