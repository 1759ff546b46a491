#pragma once

#include "common/imagebutton.h"

#include <QHash>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>

class NotifyTextWnd;
class QPropertyAnimation;

// The client's toast window: frameless, always on top, growing upward from
// the bottom right corner of the work area, holding at most ten toast items
// (NotifyTextWnd). The tray owns the one instance and raises every toast by
// its ToastId and up to two text arguments.
//
// Items that leave the stack are freed; the lists of sync-bound and keyed
// items forget them at the same moment, so no list names a freed item.
class ToastWnd : public QLabel
{
    Q_OBJECT
public:
    explicit ToastWnd(QWidget *parent = nullptr);
    ~ToastWnd() override;

    void addChildItem(int id, const QString &arg1 = QString(), const QString &arg2 = QString());
    QString textTemplate(int id) const;
    void removeItemByKey(const QString &key);

    // The text of one toast: rich text for the templates with a head, with
    // every argument escaped; plain text for the bare ones.
    QString formatText(int id, const QString &arg1, const QString &arg2) const;
    // True when the id's text is shown as rich text.
    bool isRichText(int id) const;

    // The argument shorteners of the texts.
    static QString shortFolderName(const QString &path);
    static QString shortFileName(const QString &path);
    static QString shortText(const QString &text);

    // Limits; tests shorten them.
    int m_animationMs = 300;
    int m_autoHideMs = 5000;

    QList<NotifyTextWnd *> items() const;
    int syncItemCount() const { return m_syncItems.size(); }
    int keyedItemCount() const { return m_keyedItems.size(); }
    bool isShownNow() const { return m_shown; }

public Q_SLOTS:
    void onReArrange();
    void onRemoveChildItem(QWidget *item);
    void onSynced();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void initTextTable();
    void initFrame();
    void resetGeometry();
    void popUp();
    bool hasLiveItems() const;
    void arrangeItems();
    void clearItems();
    void forget(QWidget *item);
    QString joinedPath(const QString &relative) const;

    int m_baseLeft = 0;
    int m_baseTop = 0;
    int m_baseWidth = 0;
    int m_baseHeight = 0;
    ImageButton m_closeButton;
    bool m_shown = false;
    int m_maxItems = 10;
    QHash<int, QString> m_texts;
    QList<QPointer<QWidget>> m_items;
    QList<QPointer<QWidget>> m_syncItems;
    QPropertyAnimation *m_animation = nullptr;
    int m_lastId = 0;
    QString m_lastArg1;
    QString m_lastArg2;
    QHash<QString, QPointer<QWidget>> m_keyedItems;
    QLabel m_folderIcon;
    QLabel m_titleLabel;
};
