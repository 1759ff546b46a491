#pragma once

#include <QPoint>
#include <QWidget>

// The draggable strip at the top of a frameless window: pressing and moving
// the mouse on it moves its parent window.
class TitleBar : public QWidget
{
    Q_OBJECT
public:
    explicit TitleBar(QWidget *parent = nullptr);

    QPoint pressOffset; // the press position in the parent's coordinates

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    bool startSystemMove();

    bool systemMoving = false;
};
