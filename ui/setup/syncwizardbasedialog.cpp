/*
 * Runs the sync set-up wizard: one dialog, reached through instance(), inside a DialogFrame, with
 * three stacked pages that call back through m_baseDialog. install() hands the start-up controller
 * the showWizard and showAuth entry points. showPage(1) asks the service for the account and
 * matches it against the local disk-user row, then either renews the sign-in at once or fills page
 * 2 with a name and folder. completeSetup registers the device and records the folder; closeWizard
 * then starts the sync, but only after the frame has been destroyed. Every outside effect goes
 * through the replaceable Actions table.
 */
#include "ui/setup/syncwizardbasedialog.h"

#include "common/backgroundimage.h"
#include "common/shellintegration.h"
#include "common/utility.h"
#include "control/startupui.h"
#include "control/syncstartup.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/registeredfolder.h"
#include "store/syncdatabase.h"
#include "ui/setup/syncwizardform.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/usernotidialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QKeyEvent>
#include <QStandardPaths>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

// The wizard that instance() and existing() return. detach() clears it while the old object may
// still be alive and closing.
SyncWizardBaseDialog *theInstance = nullptr;

// The real actions; startSync only logs when no start-up controller exists yet.
SyncWizardBaseDialog::Actions defaultActions()
{
    SyncWizardBaseDialog::Actions actions;
    actions.openWithLogin = [](const QString &address) { TavoSession::instance()->openWithCookieLogin(address); };
    actions.openPage = [](const QString &address) { openInBrowser(address); };
    actions.openFolder = [](const QUrl &folder) { QDesktopServices::openUrl(folder); };
    actions.browseForFolder = [](QWidget *parent, const QString &start) { return browseForFolder(parent, start); };
    actions.startSync = [] {
        if (SyncStartup::instance)
            SyncStartup::instance->start(true);
        else
            qWarning("wizard: no start-up controller to start the sync");
    };
    return actions;
}

QString setting(const char *key)
{
    return ConfigStore::instance()->value(QString::fromLatin1(key));
}

QString webPage(const char *path)
{
    // No separator is added, so path must begin with a slash.
    return setting(ConfigKey::WebRootUrl) + QString::fromLatin1(path);
}

// The device name arrives percent-encoded; it is decoded here, once.
QString deviceName(const QVariantMap &answer)
{
    return QUrl::fromPercentEncoding(answer.value(QStringLiteral("name")).toString().toUtf8());
}

// The status of a failed request: 0 when no reply arrived.
int failureCode(const SyncProtocol &protocol)
{
    return protocol.httpStatus;
}

} // namespace

SyncWizardBaseDialog::Actions &SyncWizardBaseDialog::actions()
{
    // Built on first use. setActions and resetActions overwrite this same object, so every later
    // actions() call sees the change.
    static Actions current = defaultActions();
    return current;
}

void SyncWizardBaseDialog::setActions(const Actions &replacement)
{
    // Merges onto fresh defaults, not onto the current table: an empty member restores its
    // default, and an earlier replacement of that member is dropped.
    Actions merged = defaultActions();
    if (replacement.openWithLogin)
        merged.openWithLogin = replacement.openWithLogin;
    if (replacement.openPage)
        merged.openPage = replacement.openPage;
    if (replacement.openFolder)
        merged.openFolder = replacement.openFolder;
    if (replacement.browseForFolder)
        merged.browseForFolder = replacement.browseForFolder;
    if (replacement.startSync)
        merged.startSync = replacement.startSync;
    actions() = merged;
}

void SyncWizardBaseDialog::resetActions()
{
    actions() = defaultActions();
}

void SyncWizardBaseDialog::install()
{
    StartupUi ui;
    // Both go through instance(), so a wizard closed earlier is built anew on the next request.
    ui.showWizard = [] { SyncWizardBaseDialog::instance()->showWizard(); };
    ui.showAuth = [](const QString &userId) { SyncWizardBaseDialog::instance()->showAuth(userId); };
    setStartupUi(ui);
}

SyncWizardBaseDialog *SyncWizardBaseDialog::instance()
{
    // No parent: the dialog and its frame are both set to delete themselves on close.
    if (!theInstance)
        theInstance = new SyncWizardBaseDialog();
    return theInstance;
}

SyncWizardBaseDialog *SyncWizardBaseDialog::existing()
{
    return theInstance;
}

SyncWizardBaseDialog::SyncWizardBaseDialog(QWidget *parent)
    : QDialog(parent)
{
    setupForm();

    // The frame draws the title, background picture and close button around this dialog; its title
    // width of 336 matches the width setupForm gives the dialog.
    m_frame = new DialogFrame();
    m_frame->titleHeight = 18;
    m_frame->titleWidth = 336;
    setBackgroundImage(m_frame, QStringLiteral(":/image/res/bg_set01_v2.png"));
    m_frame->setContentWidget(this);
    m_frame->flags = BaseFrame::ShowClose;
    m_frame->contentX = 3;
    m_frame->buttonTop = 5;
    m_frame->buttonRightMargin = 6;
    m_frame->setAttribute(Qt::WA_DeleteOnClose);
    // The close cross ends the wizard: from then on instance() builds a new one.
    connect(m_frame, &BaseFrame::baseClosed, this, [this] { detach(); });

    // The stack order gives the indices that showPage uses: 0, 1 and 2 for the three pages.
    m_pageStack.addWidget(&m_wizardPage1);
    m_pageStack.addWidget(&m_wizardPage2);
    m_pageStack.addWidget(&m_wizardPage3);
    m_wizardPage1.m_baseDialog = this;
    m_wizardPage2.m_baseDialog = this;
    m_wizardPage3.m_baseDialog = this;

    // Sets page 1's status line before the window is first shown.
    showPage(0);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(&m_pageStack);
    setAttribute(Qt::WA_DeleteOnClose);
    m_frame->setWindowTitle(QStringLiteral("Tavo vado 싱크 설정"));
}

SyncWizardBaseDialog::~SyncWizardBaseDialog()
{
    // Detached first, so instance() never hands out a dialog that is being destroyed.
    detach();
    // The pages are members: take them off the stack before it goes.
    for (QWidget *page : {static_cast<QWidget *>(&m_wizardPage1), static_cast<QWidget *>(&m_wizardPage2),
                          static_cast<QWidget *>(&m_wizardPage3)}) {
        m_pageStack.removeWidget(page);
        page->setParent(nullptr);
    }
    DialogFrame::releaseFrom(static_cast<DialogFrame *>(m_frame.data()), this);
}

void SyncWizardBaseDialog::setupForm()
{
    setObjectName(QStringLiteral("SyncWizardBaseDialog"));
    resize(336, 308);
    QPalette white = palette();
    // The same white in every group, for the window and the input fields alike.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        white.setColor(group, QPalette::Window, Qt::white);
        white.setColor(group, QPalette::Base, Qt::white);
    }
    setPalette(white);
    setStyleSheet(QStringLiteral("font: 12px \"돋움\";"));
    setWindowTitle(QStringLiteral("Tavo vado"));
}

void SyncWizardBaseDialog::detach()
{
    // Cleared only when this is the current wizard, so destroying an older one leaves a newer one
    // reachable.
    if (theInstance == this)
        theInstance = nullptr;
}

void SyncWizardBaseDialog::showWizard()
{
    // Mode 0 is a fresh set-up. Mode 1, set by showAuth, is a renewed sign-in, which checkAccount
    // treats differently.
    m_nMode = 0;
    if (m_frame)
        static_cast<DialogFrame *>(m_frame.data())->showWithDialog();
    m_wizardPage1.focusUserId();
}

void SyncWizardBaseDialog::showAuth(const QString &userId)
{
    m_nMode = 1;
    if (m_frame)
        static_cast<DialogFrame *>(m_frame.data())->showWithDialog();
    // The id that asked for the sign-in and that id's disk let checkAccount recognise the same
    // disk signed in under another id. With no row, the disk id is empty, which turns that branch
    // off.
    m_sAuthId = userId;
    m_wizardPage1.setUserId(userId);
    QString diskId, syncId, histId, status, path;
    if (SyncDatabase::instance()->getDiskUser(userId, diskId, syncId, histId, status, path))
        m_sAuthDiskId = diskId;
    else
        m_sAuthDiskId = QString();
}

int SyncWizardBaseDialog::showPage(int index)
{
    if (index == 0) {
        m_wizardPage1.setStatusText(QStringLiteral("싱크를 위해 로그인 정보가 최대 2주간 유지됩니다."),
                                    QStringLiteral("777777"));
    } else if (index == 1) {
        const int result = checkAccount();
        // Any nonzero result (a failure code, or -1) keeps page 1 showing. After a renewal the
        // wizard is already detached, so it must not switch pages.
        if (result != 0 || theInstance != this)
            return result;
    } else if (index == 2) {
        m_wizardPage3.setSummary(m_sSyncName, QDir::toNativeSeparators(m_sSyncPath));
    } else if (index == 3) {
        // Index 3 goes back to page 2 (index 1) without checking the account again.
        index = 1;
    }
    // Negative indices change nothing, and so do indices past the last page.
    if (index < 0)
        return 0;
    if (index < m_pageStack.count())
        m_pageStack.setCurrentIndex(index);
    return 0;
}

void SyncWizardBaseDialog::useDefaults(QString &name, QString &path) const
{
    // For example, the host name, and the folder TavoCloud joined to the user's Documents folder.
    name = QHostInfo::localHostName();
    const QString documents =
        QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    path = joinPath(documents, QStringLiteral("TavoCloud"));
}

int SyncWizardBaseDialog::checkAccount()
{
    const QString user = TavoSession::instance()->userId();
    SyncDatabase *db = SyncDatabase::instance();
    SyncProtocol protocol;
    QVariantMap account;
    // A request that got no reply has code 0; -1 is returned instead so that showPage still sees a
    // failure.
    if (!protocol.accountInfo(account)) {
        const int code = failureCode(protocol);
        showResultMessage(code);
        return code != 0 ? code : -1;
    }
    const QString answerDiskId = account.value(QStringLiteral("diskId")).toString();

    QString name, path;
    bool synced = false;
    bool renew = false;
    QString diskId, syncId, histId, status, rowPath;
    // Three outcomes, all for a row on the service's disk. If the device answers, mode 1 under the
    // same id renews the sign-in; otherwise the device's name and the row's path are offered as
    // already synced. If the device does not answer, the row is rewritten with an empty device id
    // and defaults follow. A row for another disk is left alone, and defaults follow.
    if (db->getDiskUser(user, diskId, syncId, histId, status, rowPath)) {
        if (diskId == answerDiskId) {
            QVariantMap device;
            if (!protocol.deviceInfo(syncId, device)) {
                db->insertDiskUser(diskId, user, QString(), rowPath);
            } else if (m_nMode == 1 && user == m_sAuthId) {
                renew = true;
            } else {
                name = deviceName(device);
                path = rowPath;
                synced = true;
            }
        }
    } else if (m_nMode == 1 && !m_sAuthDiskId.isEmpty() && m_sAuthDiskId == answerDiskId) {
        // Signed in under another id of the same disk: the registration
        // moves to the id now in use.
        if (db->getDiskUser(m_sAuthId, diskId, syncId, histId, status, rowPath) && diskId == answerDiskId) {
            QVariantMap device;
            // If the old id's device still answers, the row moves to the new id with that device
            // and the sign-in is renewed. Otherwise it moves with an empty device id and the
            // wizard goes on with defaults.
            if (protocol.deviceInfo(syncId, device)) {
                db->insertDiskUser(diskId, user, syncId, rowPath);
                renew = true;
            } else {
                db->insertDiskUser(diskId, user, QString(), rowPath);
            }
        }
    }

    // Renewal skips page 2 entirely: the wizard closes and the sync starts.
    if (renew) {
        renewSignIn();
        return 0;
    }
    if (!synced)
        useDefaults(name, path);
    m_sSyncName = name;
    m_sSyncPath = path;
    // The synced flag tells page 2 whether these values came from an existing registration or are
    // defaults.
    m_wizardPage2.setSyncInfo(m_sSyncName, m_sSyncPath, synced);
    qDebug("m_wizardPage2.setSyncInfo m_sSyncName = %s, m_sSyncPath = %s bSynced = %d ",
           m_sSyncName.toUtf8().constData(), m_sSyncPath.toUtf8().constData(), synced ? 1 : 0);
    return 0;
}

void SyncWizardBaseDialog::renewSignIn()
{
    m_wizardPage1.saveUserId();
    closeWizardThenStart();
}

void SyncWizardBaseDialog::closeWizardThenStart()
{
    detach();
    // Guarded, since the frame deletes itself on close.
    QPointer<BaseFrame> frame = m_frame;
    if (frame) {
        // The start runs once the wizard is gone: a failed start that asks
        // for the sign-in again then gets a fresh, live wizard.
        connect(frame, &QObject::destroyed, qApp, [] { QTimer::singleShot(0, qApp, [] { actions().startSync(); }); });
        frame->close();
    } else {
        // Without a frame the start is still deferred to the event loop, as in the other branch.
        QTimer::singleShot(0, qApp, [] { actions().startSync(); });
    }
}

void SyncWizardBaseDialog::showResultMessage(int code)
{
    // A new message window on each call; m_notiDlg keeps only the latest.
    auto *dialog = new UserNotiDialog();
    m_notiDlg = dialog;
    int kind = UserNotiKind::SetupError;
    QString text;
    switch (code) {
    // Four codes carry a follow-up when the message is accepted. 402 opens the real-name page, 407
    // and 410 open the top page, and 999 moves the pending target in and shows page 3.
    case 402:
        kind = UserNotiKind::RealNameRequired;
        connect(dialog, &QDialog::accepted, this, &SyncWizardBaseDialog::showRealNamePage);
        break;
    case 407:
        kind = UserNotiKind::OtherIdInUse;
        connect(dialog, &QDialog::accepted, this, &SyncWizardBaseDialog::showTopPage);
        break;
    case 410:
        kind = UserNotiKind::NewIdTerms;
        connect(dialog, &QDialog::accepted, this, &SyncWizardBaseDialog::showTopPage);
        break;
    case 550: kind = UserNotiKind::Maintenance; break;
    case 800: kind = UserNotiKind::ExternalDrive; break;
    case 810: kind = UserNotiKind::FolderNameEmpty; break;
    case 811: kind = UserNotiKind::FolderNameInvalid; break;
    case 888: kind = UserNotiKind::PcNameEmpty; break;
    case 980: kind = UserNotiKind::FolderCreateFailed; break;
    case 999:
        kind = UserNotiKind::FolderExistsMerge;
        connect(dialog, &QDialog::accepted, this, &SyncWizardBaseDialog::gotoNetPage);
        break;
    default:
        // Any other code shows a setup error with its number; for example, 444 from completeSetup
        // appears as SetupError with the text "444".
        text = QString::number(code);
        break;
    }
    dialog->setMessage(kind, text);
    dialog->setWindowFlags(Qt::FramelessWindowHint);
    dialog->showDialog();
}

void SyncWizardBaseDialog::completeSetup()
{
    const QString user = TavoSession::instance()->userId();
    SyncDatabase *db = SyncDatabase::instance();
    SyncProtocol protocol;
    QString diskId, syncId, histId, status, rowPath;
    // The row is read before the account request; found decides later whether deleteDisk runs.
    const bool found = db->getDiskUser(user, diskId, syncId, histId, status, rowPath);

    QVariantMap account;
    if (!protocol.accountInfo(account)) {
        showResultMessage(failureCode(protocol));
        return;
    }
    const QString answerDiskId = account.value(QStringLiteral("diskId")).toString();

    // Registers a new device under m_sSyncName. An answer without an id is shown as code 1001, a
    // setup error.
    auto addDevice = [&](QString &newId) {
        QVariantMap added;
        if (!protocol.deviceAdd(m_sSyncName, added)) {
            showResultMessage(failureCode(protocol));
            return false;
        }
        newId = added.value(QStringLiteral("id")).toString();
        if (newId.isEmpty()) {
            showResultMessage(1001);
            return false;
        }
        return true;
    };

    // A new device is added when there is no row, the row is for another disk, or it has no device
    // id. Otherwise the known device is renamed.
    if (!found || diskId != answerDiskId || syncId.isEmpty()) {
        diskId = answerDiskId;
        if (!addDevice(syncId))
            return;
        db->insertDiskUser(diskId, user, syncId, m_sSyncPath);
    } else {
        QVariantMap updated;
        if (!protocol.deviceUpdate(syncId, m_sSyncName, QStringLiteral("Y"), updated)) {
            // A 404 on the update is followed by adding a new device; any other failure stops the
            // set-up.
            if (protocol.httpStatus != 404) {
                showResultMessage(failureCode(protocol));
                return;
            }
            if (!addDevice(syncId))
                return;
        }
        db->insertDiskUser(diskId, user, syncId, m_sSyncPath);
    }
    if (found)
        db->deleteDisk(diskId);

    if (!QFileInfo::exists(m_sSyncPath)) {
        const QFileInfo target(m_sSyncPath);
        // Only the last part of the path is created, so a missing parent makes mkdir fail with
        // code 444. The device and row written above stay as they are.
        if (!QDir(target.path()).mkdir(target.fileName())) {
            showResultMessage(444);
            return;
        }
    }
    // The folder the user chose is the one synced from now on, also when
    // its path is a link: another folder put at the path later is not.
    RegisteredFolder::record(m_sSyncPath);
    createLinksShortcut(m_sSyncPath);
    setFolderIcon(m_sSyncPath, 2);
    // A local path, never read as a web address.
    actions().openFolder(QUrl::fromLocalFile(m_sSyncPath));
    m_wizardPage1.saveUserId();
    ConfigStore *store = ConfigStore::instance();
    store->setValue(QStringLiteral("SyncState"), QStringLiteral("true"));
    store->save();
    // The sync is not started here; the next closeWizard call sees this flag and starts it once
    // the wizard is gone.
    m_startPending = true;
}

void SyncWizardBaseDialog::closeWizard()
{
    if (m_startPending) {
        // Cleared before closing, so a repeated call cannot start the sync twice.
        m_startPending = false;
        closeWizardThenStart();
        return;
    }
    // A plain close: detached and closed, with no sync started.
    detach();
    if (m_frame)
        m_frame->close();
}

void SyncWizardBaseDialog::setSyncTarget(const QString &name, const QString &path)
{
    m_sSyncName = name;
    m_sSyncPath = path;
}

void SyncWizardBaseDialog::setPendingTarget(const QString &name, const QString &path)
{
    // Held until the user accepts the code-999 message; gotoNetPage then makes this the sync
    // target.
    m_sPendingName = name;
    m_sPendingPath = path;
}

void SyncWizardBaseDialog::showTopPage()
{
    actions().openWithLogin(webPage("/disk/Index.tavo"));
}

void SyncWizardBaseDialog::showRealNamePage()
{
    // The return address, the disk index page under the web root, is percent-encoded before it
    // goes into the query.
    QUrl page(setting(ConfigKey::AccountServerUrl) + QStringLiteral("/checkidentity/namecheck/check.tavo"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("svcCode"), QStringLiteral("Px"));
    query.addQueryItem(QStringLiteral("rtnURL"),
                       QString::fromUtf8(QUrl::toPercentEncoding(webPage("/disk/Index.tavo"))));
    page.setQuery(query);
    actions().openWithLogin(page.toString(QUrl::FullyEncoded));
}

void SyncWizardBaseDialog::gotoNetPage()
{
    m_sSyncName = m_sPendingName;
    m_sSyncPath = m_sPendingPath;
    // Page 3's summary is filled from the target just taken over.
    showPage(2);
}

void SyncWizardBaseDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape is ignored and passed on, so it does not reach QDialog and close the wizard. Every
    // other key is accepted here and also kept from QDialog's own handling, Enter included.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    event->accept();
}
