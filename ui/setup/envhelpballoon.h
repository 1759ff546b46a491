#pragma once

#include <QLabel>
#include <QObject>

// The help balloon of a settings page: a picture that shows above the page's
// help icon while the pointer rests on the icon, and hides when the pointer
// leaves or presses. GUI thread only.
class EnvHelpBalloon : public QObject
{
public:
    // Watches icon, which must outlive the balloon.
    explicit EnvHelpBalloon(QLabel *icon);

    QLabel *popup() { return &m_popup; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *m_icon;
    QLabel m_popup;
};
