#include "ui/tray/maindialog.h"

#include "common/baseframe.h"
#include "common/shellintegration.h"
#include "service/ostralog.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/syncselectdialog.h"
#include "ui/tray/syncstatecontrol.h"
#include "ui/tray/toastactions.h"
#include "ui/tray/trayview.h"
#include "ui/tray/trayviewcontrol.h"
#include "ui/tray/usernotidialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>

namespace {

void sendClick(const char *tag, const char *value)
{
    // Fixed words; no install id goes with them.
    OstraLog::instance()->send(OstraLog::clickAddress() + QString::fromLatin1(tag) + QLatin1Char('=')
                                   + QString::fromLatin1(value) + QStringLiteral("&nil_no=1.1.0.45"),
                               true);
}

bool diskUser(QString &syncId, QString &path)
{
    const QString user = TavoSession::instance()->userId();
    if (user.isEmpty())
        return false;
    QString diskId, histId, status;
    return SyncDatabase::instance()->getDiskUser(user, diskId, syncId, histId, status, path);
}

// Keeps the notice of a missing notification area above the client's other
// windows. On a first start the set-up wizard opens right after it, at the
// same place and larger, and would hide it. Every client frame shown while
// the notice stands is followed by raising the notice, queued, so that it
// comes after the frame's window is mapped. Lives as long as the notice.
class NoticeAboveFrames : public QObject
{
public:
    explicit NoticeAboveFrames(QWidget *notice)
        : QObject(notice)
        , notice(notice)
    {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched != notice) {
            auto *frame = qobject_cast<BaseFrame *>(watched);
            if (frame && frame->isWindow() && notice->isVisible())
                QMetaObject::invokeMethod(notice, [n = notice] { n->raise(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *notice;
};

} // namespace

// What the toasts' links and the unsync popup reach of the start-up
// controller, installed while the window lives.
class MainDialog::Links : public ToastActions, public SyncStateControl
{
public:
    explicit Links(TrayViewControl *control)
        : control(control)
    {
        ToastActions::install(this);
        SyncStateControl::install(this);
    }
    ~Links() override
    {
        if (ToastActions::current() == this)
            ToastActions::install(nullptr);
        if (SyncStateControl::current() == this)
            SyncStateControl::install(nullptr);
    }

    void runUpdater() override
    {
        if (!control->runUpdater())
            qWarning("toast: no newer version to install");
    }
    void showAuth(const QString &userId) override
    {
        control->showAuth(userId);
    }
    int syncState() const override { return control->state(); }
    void unsync(bool clearLocalFolder) override { control->unsync(clearLocalFolder); }

private:
    TrayViewControl *control;
};

MainDialog::MainDialog(TrayViewControl *control, TrayView *view, QWidget *parent)
    : QDialog(parent)
    , m_ownView(view ? nullptr : new SystemTrayView)
    , m_view(view ? view : m_ownView.get())
    , m_control(control)
    , m_links(new Links(control))
    , m_contextMgr(control, this)
{
    setupForm();
    connect(m_view, &TrayView::activated, this, &MainDialog::onTrayEvent);
    connect(control, &TrayViewControl::showSyncSelect, this, &MainDialog::onShowSyncSelectDlg);
    connect(control, &TrayViewControl::syncSelectWithdrawn, this, &MainDialog::onSyncSelectWithdrawn);
    m_view->setContextMenu(m_contextMgr.contextMenu());
    m_view->setIcon(m_contextMgr.icon(TrayContextMgr::IconUnknown));
    m_view->setToolTip(TrayContextMgr::toolTipPrefix() + QStringLiteral("\n싱크가 연결되지 않았습니다."));
    m_view->setVisible(true);
    m_contextMgr.setTrayIcon(m_view);
    if (!m_view->hostAvailable())
        standInForTray();
}

MainDialog::~MainDialog()
{
    // The tray controller goes first (a member declared after the view),
    // then the icon leaves the notification area with the view.
    if (m_syncSelectDlg)
        m_syncSelectDlg->closeDialog();
}

SyncSelectDialog *MainDialog::syncSelectDialog() const
{
    return m_syncSelectDlg;
}

void MainDialog::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainDialog"));
    resize(400, 300);
    QPalette palette;
    const QBrush white(QColor(255, 255, 255, 255));
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::Base, white);
        palette.setBrush(group, QPalette::Window, white);
    }
    setPalette(palette);
    setWindowTitle(QStringLiteral("Tavo vado"));
}

void MainDialog::standInForTray()
{
    std::fprintf(stderr, "TavoCloud: the desktop has no notification area (system tray) for the icon; "
                         "its window is shown instead, and starting TavoCloud again brings it back.\n");
    qWarning("main window: no tray host; the window stands in for the icon");

    // The state as the tooltip would show it, and the tray's menu.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto *note = new QLabel(QStringLiteral("알림 영역(트레이)이 없어 이 창에서 Tavo vado를 다룹니다."), this);
    note->setWordWrap(true);
    m_stateLabel = new QLabel(m_view->toolTip(), this);
    m_stateLabel->setObjectName(QStringLiteral("stateLabel"));
    QFont bold = m_stateLabel->font();
    bold.setBold(true);
    m_stateLabel->setFont(bold);
    connect(m_view, &TrayView::toolTipChanged, m_stateLabel, &QLabel::setText);
    m_menuButton = new QPushButton(QStringLiteral("메뉴 열기"), this);
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    // The button's own menu would be placed by the toolkit; the tray menu is
    // rebuilt as it opens (aboutToShow) and keeps itself on the screen.
    connect(m_menuButton, &QPushButton::clicked, this, [this] {
        m_contextMgr.contextMenu()->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });
    layout->addWidget(m_stateLabel);
    layout->addWidget(note);
    layout->addStretch(1);
    layout->addWidget(m_menuButton, 0, Qt::AlignRight);
    setWindowIcon(m_contextMgr.icon(TrayContextMgr::IconGood));
    resize(400, 200);

    showStandIn();
    auto *message = new UserNotiDialog();
    message->setCustomMessage(QStringLiteral("트레이가 없어 Tavo vado 창을 엽니다."));
    message->setWindowFlags(Qt::FramelessWindowHint);
    message->showDialog();
    if (QWidget *notice = message->frame())
        new NoticeAboveFrames(notice);
}

void MainDialog::showStandIn()
{
    if (!m_menuButton)
        return;
    show();
    raise();
    activateWindow();
}

void MainDialog::openSyncFolder()
{
    QString syncId, path;
    if (!diskUser(syncId, path))
        return;
    setFolderIcon(path, 2);
    // A local path, opened as a folder: fromLocalFile never reads it as a
    // web address.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void MainDialog::onTrayEvent(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::DoubleClick)
        return;
    const int state = m_control->state();
    if (state != TrayViewControl::NotSetUp && state != TrayViewControl::AuthFailed) {
        sendClick("tray", "dblck");
        openSyncFolder();
        return;
    }
    QString user = TavoSession::instance()->userId();
    if (user.isEmpty())
        user = ConfigStore::instance()->value(QStringLiteral("TavoId"));
    m_control->showAuth(user);
}

void MainDialog::onShowDuplicateToast()
{
    // Without a notification area a second start is also the way back to
    // the window.
    if (standsInForTray() && !m_view->hostAvailable())
        showStandIn();
    if (ConfigStore::instance()->value(QStringLiteral("SyncState")) == QLatin1String("true")) {
        QString syncId, path;
        if (!diskUser(syncId, path))
            return;
        SyncProtocol protocol;
        QVariantMap device;
        if (!protocol.deviceInfo(syncId, device))
            return;
        // The server hands the name back percent-encoded; deviceUpdate
        // encodes it again.
        const QString name = QUrl::fromPercentEncoding(device.value(QStringLiteral("name")).toString().toUtf8());
        if (device.value(QStringLiteral("status")).toString().compare(QLatin1String("P"), Qt::CaseInsensitive) == 0) {
            device.clear();
            protocol.deviceUpdate(syncId, name, QStringLiteral("Y"), device);
            m_control->start(true);
        } else {
            openSyncFolder();
        }
        return;
    }
    const QString user = TavoSession::instance()->userId();
    if (!user.isEmpty())
        m_control->showAuth(user);
    else
        m_control->showWizard();
}

void MainDialog::onShowEnv()
{
    sendClick("menu", "setting");
    m_contextMgr.onEnv(false);
}

void MainDialog::onShowSyncSelectDlg()
{
    // The sync goes on waiting for the folder while the question is open
    // (the question withdraws when the folder is back); the question is
    // asked once, however often the sync asks.
    if (!m_syncSelectDlg) {
        m_syncSelectDlg = new SyncSelectDialog();
        connect(m_syncSelectDlg, &SyncSelectDialog::SyncFromServer, this, &MainDialog::SyncFromServer);
        connect(m_syncSelectDlg, &SyncSelectDialog::SyncToServer, this, &MainDialog::SyncToServer);
    }
    m_syncSelectDlg->showDialog();
}

void MainDialog::onSyncSelectWithdrawn()
{
    // Closed unanswered; a later ask is a new question.
    if (SyncSelectDialog *dialog = m_syncSelectDlg) {
        m_syncSelectDlg = nullptr;
        dialog->closeDialog();
    }
}
