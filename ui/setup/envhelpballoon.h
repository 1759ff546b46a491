#pragma once

#include <QLabel>
#include <QObject>
#include <QPoint>

// The help balloon of a settings page: a picture that shows above the page's
// help icon while the pointer rests on the icon, and hides when the pointer
// leaves or presses. The balloon's tail hangs from its bottom edge and its
// tip touches the icon; the balloon stays inside the icon's window. GUI
// thread only.
class EnvHelpBalloon : public QObject
{
public:
    // Watches icon, which must outlive the balloon.
    explicit EnvHelpBalloon(QLabel *icon);

    QLabel *popup() { return &m_popup; }

    // The tip of the tail in the picture (layer_noti.png, drawn by
    // resources/tools/draw_ui.cpp).
    static constexpr QPoint kTailTip{140, 55};

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QRect placeAboveIcon() const;

    QLabel *m_icon;
    QLabel m_popup;
};
