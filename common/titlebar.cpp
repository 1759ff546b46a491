#include "common/titlebar.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

TitleBar::TitleBar(QWidget *parent)
    : QWidget(parent)
{
}

void TitleBar::mousePressEvent(QMouseEvent *event)
{
    QWidget *target = parentWidget();
    if (!target)
        return;
    pressOffset = mapTo(target, event->position().toPoint());
    systemMoving = startSystemMove();
}

void TitleBar::mouseMoveEvent(QMouseEvent *event)
{
    QWidget *target = parentWidget();
    if (!target || systemMoving)
        return;
    target->move(event->globalPosition().toPoint() - pressOffset);
}

// Wayland compositors ignore a client that places its own top-level window;
// there the compositor has to run the move, started from the press.
bool TitleBar::startSystemMove()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return false;
    QWindow *handle = window()->windowHandle();
    return handle && handle->startSystemMove();
}
