#pragma once

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

// Clicks the button as a user would, through the window system: the click is
// dropped when a modal window blocks the button's window. True when the
// button took it.
inline bool clickAsUser(QPushButton *button)
{
    QSignalSpy clicked(button, &QPushButton::clicked);
    QWindow *window = button->window()->windowHandle();
    if (!window)
        return false;
    const QPoint at = button->mapTo(button->window(), button->rect().center());
    QTest::mouseClick(window, Qt::LeftButton, {}, at);
    return clicked.count() == 1;
}

// A window of its own outside the client's frames, as the tray icon is.
class TrayIconStandIn : public QPushButton
{
public:
    TrayIconStandIn()
        : QPushButton(QStringLiteral("tray"))
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(600, 560, 40, 30);
    }
};
