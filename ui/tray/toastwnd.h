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
//
// The stack never re-enters itself. Laying it out waits for the running
// slide in a nested event loop, and whatever arrives meanwhile (a new toast,
// the end of a pass, an item's removal) is held and run after the operation
// under way, in the order it came: an item's text is never set inside
// another item's update, and an item that left while it was held is never
// touched again. Items that leave during an operation are freed only once
// the stack is idle, so none is freed while its own update is on the stack.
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
    // One operation of the stack, run at once when the stack is idle, else
    // held until the one under way has ended.
    struct Operation
    {
        enum Kind { Add, Remove, Synced, RemoveByKey, ReArrange };
        explicit Operation(Kind kind) : kind(kind) {}
        Kind kind;
        int id = 0;
        QString arg1;
        QString arg2;
        QPointer<QWidget> item;
        bool named = false;   // Remove: an item was named (it may leave meanwhile)
    };
    void run(Operation operation);
    void perform(const Operation &operation);
    void addNow(int id, const QString &arg1, const QString &arg2);
    void removeNow(QWidget *item);
    void reArrangeNow();
    bool showsLine(const QString &line) const;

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
    int m_busy = 0;           // operations under way (one, but for a hold)
    bool m_waiting = false;   // in the nested loop that waits for the slide
    QList<Operation> m_held;
    QList<QPointer<QWidget>> m_leaving;   // left while busy, freed once idle
};
