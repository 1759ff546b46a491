#include "ui/tray/toastwnd.h"

#include "store/configstore.h"
#include "ui/tray/notifytextwnd.h"
#include "ui/tray/toastid.h"

#include <QBitmap>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>

#include <utility>

namespace {

const char kBackground[] = ":/image/res/bg_alert.png";
// The line an item shows, kept on the item.
const char kLineProperty[] = "toastLine";

bool isSticky(int id)
{
    using namespace ToastId;
    switch (id) {
    case ShareInvite: case ShareInvites: case ShareAccepted: case IpChanged: case LoginExpired:
    case DriveFull: case QuotaExceeded: case UpdateAvailable: case FileNameTooLong:
    case FileNamesTooLong: case FolderNameTooLong: case FolderNamesTooLong: case UnsyncedFromWeb:
    case ServiceMaintenance: case CloudReset: case TooManyItems: case ShareRestrictedFile:
        return true;
    default:
        return id >= ShareRestrictedFilesIn && id <= CustomText;
    }
}

// The toasts a repeat of the very last one does not show again.
bool isRepeatFiltered(int id)
{
    return (id >= ToastId::LoginExpired && id <= ToastId::QuotaExceeded)
           || id == ToastId::ServiceMaintenance;
}

// The toasts the end of a sync pass takes away.
bool isSyncBound(int id)
{
    using namespace ToastId;
    return id == DriveFull || id == QuotaExceeded || id == ServiceMaintenance || id == TooManyItems
           || id == FileInUse || id == ProxySettingsInvalid || id == FileLocked;
}

QRect workArea()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

} // namespace

ToastWnd::ToastWnd(QWidget *parent)
    : QLabel(parent)
    , m_closeButton(QStringLiteral(":/image/res/bt_close01.png"), QStringLiteral(":/image/res/bt_close02.png"),
                    QStringLiteral(":/image/res/bt_close03.png"))
{
    initTextTable();
    initFrame();
    installEventFilter(this);
}

ToastWnd::~ToastWnd()
{
    if (m_animation)
        m_animation->stop();
    disconnect(&m_closeButton, nullptr, this, nullptr);
    removeEventFilter(this);
}

void ToastWnd::initFrame()
{
    m_animation = new QPropertyAnimation(this, "geometry", this);
    setObjectName(QStringLiteral("toastFrame"));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setStyleSheet(QStringLiteral(
        "QLabel#toastFrame {border-color: transparent; border-width: 3px; "
        "border-image: url(:image/res/bg_alert.png) 30 30 30 30; border-top: 30px transparent; "
        "border-bottom: 30px transparent; border-right: 30px transparent; border-left: 30px transparent;}"));

    const QPixmap background(QString::fromLatin1(kBackground));
    const QRect area = workArea();
    m_baseWidth = background.width();
    m_baseLeft = area.right() - m_baseWidth;
    m_baseTop = area.bottom() + 1;
    m_baseHeight = 0;

    const QPixmap folder(QStringLiteral(":/image/res/ic_folder.png"));
    m_folderIcon.setParent(this);
    m_folderIcon.setPixmap(folder);
    m_folderIcon.setMask(folder.mask());
    m_folderIcon.setGeometry(9, 10, folder.width(), folder.height());

    m_titleLabel.setParent(this);
    m_titleLabel.setObjectName(QStringLiteral("TitleLabel"));
    m_titleLabel.setText(QStringLiteral("Tavo vado"));
    m_titleLabel.setGeometry(folder.width() + 15, 10, 80, 16);
    m_titleLabel.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_titleLabel.setStyleSheet(
        QStringLiteral("QLabel#TitleLabel {  font-family: 돋움; font-size: 12px; font-weight: bold; }"));
    QFont titleFont(QStringLiteral("돋움"), 10, QFont::Bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -1.5);
    m_titleLabel.setFont(titleFont);
    // A palette built from one dark colour derives a white WindowText, which
    // a label draws with: set it too, or the title is white on white.
    QPalette titlePalette(QColor(0x33, 0x33, 0x33));
    titlePalette.setColor(QPalette::Text, QColor(0x33, 0x33, 0x33));
    titlePalette.setColor(QPalette::WindowText, QColor(0x33, 0x33, 0x33));
    m_titleLabel.setPalette(titlePalette);
    m_titleLabel.setVisible(true);

    m_closeButton.setParent(this);
    m_closeButton.setFlat(true);
    const QPixmap &cross = m_closeButton.normalPixmap;
    m_closeButton.setGeometry(m_baseWidth - cross.width() - 11, 12, cross.width(), cross.height());
    connect(&m_closeButton, &QPushButton::clicked, this, &QWidget::close);

    resetGeometry();
    m_shown = false;
    m_maxItems = 10;
}

void ToastWnd::resetGeometry()
{
    setGeometry(m_baseLeft, m_baseTop, m_baseWidth, m_baseHeight);
}

QList<NotifyTextWnd *> ToastWnd::items() const
{
    QList<NotifyTextWnd *> list;
    for (const QPointer<QWidget> &item : m_items) {
        if (auto *toast = qobject_cast<NotifyTextWnd *>(item.data()))
            list.append(toast);
    }
    return list;
}

void ToastWnd::addChildItem(int id, const QString &arg1, const QString &arg2)
{
    Operation operation{Operation::Add};
    operation.id = id;
    operation.arg1 = arg1;
    operation.arg2 = arg2;
    run(operation);
}

void ToastWnd::onRemoveChildItem(QWidget *item)
{
    Operation operation{Operation::Remove};
    operation.item = item;
    operation.named = item != nullptr;
    run(operation);
}

void ToastWnd::onSynced()
{
    run(Operation{Operation::Synced});
}

void ToastWnd::removeItemByKey(const QString &key)
{
    Operation operation{Operation::RemoveByKey};
    operation.arg1 = key;
    run(operation);
}

void ToastWnd::onReArrange()
{
    // The item being added re-sizes itself inside its operation: lay out
    // now. A call that comes while the stack waits for its slide is already
    // served by the layout that follows the wait.
    if (m_waiting)
        return;
    if (m_busy > 0)
        reArrangeNow();
    else
        run(Operation{Operation::ReArrange});
}

void ToastWnd::run(Operation operation)
{
    m_held.append(operation);
    if (m_busy > 0)
        return;   // the operation under way runs it after its own
    ++m_busy;
    while (!m_held.isEmpty())
        perform(m_held.takeFirst());
    --m_busy;
    // Nothing of the stack's own work is on the call stack any more.
    const QList<QPointer<QWidget>> leaving = std::exchange(m_leaving, {});
    for (const QPointer<QWidget> &item : leaving) {
        if (item)
            item->deleteLater();
    }
}

void ToastWnd::perform(const Operation &operation)
{
    switch (operation.kind) {
    case Operation::Add:
        addNow(operation.id, operation.arg1, operation.arg2);
        break;
    case Operation::Remove:
        // An item named when the removal was asked for, that has left the
        // stack since (freed, dropped, cleared by a close), is not touched
        // again, and its removal takes nothing else with it.
        if (operation.named && (!operation.item || !m_items.contains(operation.item)))
            break;
        removeNow(operation.item);
        break;
    case Operation::Synced: {
        const QList<QPointer<QWidget>> bound = m_syncItems;
        for (const QPointer<QWidget> &item : bound) {
            if (item && m_items.contains(item))   // not cleared by a close meanwhile
                removeNow(item);
        }
        m_syncItems.clear();
        break;
    }
    case Operation::RemoveByKey: {
        const QPointer<QWidget> item = m_keyedItems.value(operation.arg1);
        removeNow(item.data());
        m_keyedItems.remove(operation.arg1);
        break;
    }
    case Operation::ReArrange:
        reArrangeNow();
        break;
    }
}

bool ToastWnd::showsLine(const QString &line) const
{
    for (const QPointer<QWidget> &item : m_items) {
        if (item && item->property(kLineProperty).toString() == line)
            return true;
    }
    return false;
}

void ToastWnd::addNow(int id, const QString &arg1, const QString &arg2)
{
    if (isRepeatFiltered(id) && id == m_lastId && arg1 == m_lastArg1 && arg2 == m_lastArg2)
        return;
    if (ConfigStore::instance()->value(QStringLiteral("ShowNotification"))
            .compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return;
    m_lastId = id;
    m_lastArg1 = arg1;
    m_lastArg2 = arg2;

    const QString text = formatText(id, arg1, arg2);
    const bool linked = id == ToastId::ServiceMaintenance || id == ToastId::NewNotice;
    // A line the stack shows already is not shown twice (a failure that
    // every pass reports again). An invitation stands for its folder's key,
    // and a notice for its address: those are kept apart.
    const QString line = text + QLatin1Char('\n') + (linked ? arg1 : QString());
    if (id != ToastId::ShareInvite && showsLine(line))
        return;

    auto *item = new NotifyTextWnd(this, isSticky(id), m_autoHideMs);
    item->setProperty(kLineProperty, line);
    connect(item, &NotifyTextWnd::reSizing, this, &ToastWnd::onReArrange);
    connect(item, &NotifyTextWnd::requestDestory, this, &ToastWnd::onRemoveChildItem);

    m_items.append(item);
    if (isSyncBound(id))
        m_syncItems.append(item);
    if (id == ToastId::ShareInvite)
        m_keyedItems.insert(arg2, item);   // a replaced item stays in the stack
    if (linked)
        item->m_link = arg1;

    // The item sizes itself and asks for a re-arrange before this returns.
    if (isRichText(id))
        item->setText(text);
    else
        item->setPlainText(text);
}

void ToastWnd::reArrangeNow()
{
    while (m_animation->state() == QAbstractAnimation::Running) {
        QEventLoop loop;
        connect(m_animation, &QAbstractAnimation::finished, &loop, &QEventLoop::quit);
        if (m_animation->state() == QAbstractAnimation::Running) {
            m_waiting = true;
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            m_waiting = false;
        }
    }
    if (m_items.size() > m_maxItems) {
        QPointer<QWidget> oldest = m_items.takeFirst();
        forget(oldest);
    }
    // Items may have left while the wait above ran the event loop (a close
    // of the window): a stack left with no item closes instead of popping
    // up as an empty frame.
    if (!hasLiveItems()) {
        if (isVisible())
            close();
        return;
    }
    if (m_shown) {
        setWindowOpacity(1.0);
    } else {
        popUp();
    }
    arrangeItems();
}

bool ToastWnd::hasLiveItems() const
{
    for (const QPointer<QWidget> &item : m_items) {
        if (item)
            return true;
    }
    return false;
}

void ToastWnd::popUp()
{
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    resetGeometry();
    show();
    setWindowOpacity(1.0);
}

void ToastWnd::arrangeItems()
{
    int total = 0;
    for (const QPointer<QWidget> &item : std::as_const(m_items)) {
        if (item)
            total += item->height() + 6;
    }
    const QRect area = workArea();
    const QRect current = geometry();
    const QRect target(QPoint(current.left(), area.bottom() - total - 47),
                       QPoint(current.right(), area.bottom()));
    m_animation->setDuration(m_animationMs);
    m_animation->setStartValue(current);
    m_animation->setEndValue(target);
    m_animation->start();

    int y = total + 30;
    for (const QPointer<QWidget> &item : std::as_const(m_items)) {
        if (!item)
            continue;
        item->move(0, y - item->height());
        y -= item->height() + 6;
        item->setVisible(true);
    }
}

void ToastWnd::forget(QWidget *item)
{
    if (!item)
        return;
    m_items.removeAll(item);
    m_syncItems.removeAll(item);
    for (auto it = m_keyedItems.begin(); it != m_keyedItems.end();) {
        if (it.value() == item)
            it = m_keyedItems.erase(it);
        else
            ++it;
    }
    item->hide();
    item->close();
    item->disconnect(this);
    // The item may be the sender of the signal being handled, or the one
    // whose update waits below: it is freed once the stack is idle.
    if (m_busy > 0)
        m_leaving.append(item);
    else
        item->deleteLater();
}

void ToastWnd::removeNow(QWidget *item)
{
    if (m_items.size() <= 1) {
        close();   // the Hide event clears the stack
        return;
    }
    if (item && m_items.contains(item))
        forget(item);
    reArrangeNow();
}

void ToastWnd::clearItems()
{
    const QList<QPointer<QWidget>> all = m_items;
    for (const QPointer<QWidget> &item : all)
        forget(item.data());
    m_items.clear();
}

bool ToastWnd::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this) {
        if (event->type() == QEvent::Show) {
            m_shown = true;
        } else if (event->type() == QEvent::Hide) {
            m_shown = false;
            clearItems();
        }
    }
    return QObject::eventFilter(watched, event);
}
