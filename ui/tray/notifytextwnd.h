#pragma once

#include <QLabel>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

// One toast in the stack of ToastWnd: a bullet and a read-only rich-text
// browser with the message. A click on one of its links acts (after the
// link is checked) and asks the stack to remove the item; a non-sticky item
// asks for that by itself after its auto-hide time. The item never removes
// itself: the stack does, on requestDestory().
class NotifyTextWnd : public QLabel
{
    Q_OBJECT
public:
    static constexpr int kAutoHideMs = 5000;

    NotifyTextWnd(QWidget *parent, bool sticky, int autoHideMs = kAutoHideMs);
    ~NotifyTextWnd() override;

    // Shows text as rich text when it looks like rich text, else as plain.
    void setText(const QString &text);
    // Shows text as it is, whatever markup it holds.
    void setPlainText(const QString &text);

    QTextBrowser *browser() { return &m_browser; }
    bool isSticky() const { return m_sticky; }
    bool isAutoHideRunning() const { return m_timer.isActive(); }

    // The address behind the "LoginNoti" link.
    QString m_link;

Q_SIGNALS:
    void reSizing();
    void requestDestory(QWidget *item);

public Q_SLOTS:
    void onSetLabelSize();
    void onAnchorClicked(const QUrl &url);
    void onHideAnimation();

private:
    void initUi(int autoHideMs);
    // Static: it runs after this item may have been deleted.
    static void followLink(const QUrl &url, const QString &noticeLink);

    QLabel m_icon;
    QTextBrowser m_browser;
    QTimer m_timer;
    bool m_sticky;
};
