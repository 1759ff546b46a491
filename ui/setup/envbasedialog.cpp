/*
 * Runs the settings window as a single instance: a frame holding save and cancel buttons around a
 * three-tab dialog. The tabs are reloaded on every show, cancel, frame close and Escape, so
 * anything typed but not saved is dropped. saveSettings validates and writes tab by tab, then
 * renames the PC and the sync folder through EnvSaveSteps. Only when the proxy changed does it
 * call runProxyTest, which stops the sync, fetches a test page through the new proxy and restarts
 * the sync on either outcome.
 */
#include "ui/setup/envbasedialog.h"

#include "common/backgroundimage.h"
#include "common/imagebutton.h"
#include "common/networkreplywait.h"
#include "common/networkrequest.h"
#include "common/shellintegration.h"
#include "common/utility.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/fileoperations.h"
#include "ui/setup/envactions.h"
#include "ui/setup/setupform.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/usernotidialog.h"

#include <QDir>
#include <QEventLoop>
#include <QKeyEvent>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QUrl>

namespace {

// The one dialog that instance() hands out. The destructor clears it, so instance() builds a fresh
// dialog after the old one is deleted.
EnvBaseDialog *theInstance = nullptr;

// The selected tab loses its bottom border and moves down 1 px, while the pane's top border is
// pulled up 1 px. This makes the selected tab merge with its page.
const char kTabStyle[] =
    "QTabBar {font-family: 돋움; font-size: 12px; font-weight: bold;}QTabBar::tab { height: 25px; width: 76px; "
    "background: rgb(252,252,252); color: rgb(170,170,170); border: 1px solid #d1d1d1; border-bottom: 1px solid "
    "#838383; border-top-left-radius: 3px;border-top-right-radius: 3px;} QTabBar::tab:selected { color: "
    "rgb(51,51,51); border: 1px solid #838383; border-bottom: 0px; margin-top: 1px;} QTabWidget::pane { "
    "border-top: 1px solid #838383; margin-top: -1px} QTabWidget::tab-bar { alignment: left;}";

ConfigStore *config()
{
    return ConfigStore::instance();
}

void set(const char *key, const QString &value)
{
    config()->setValue(QString::fromLatin1(key), value);
}

void setFlag(const char *key, bool on)
{
    set(key, on ? QStringLiteral("true") : QStringLiteral("false"));
}

// Accepts base-10 whole numbers from 1 to 1000000. "512" passes; "0", "1000001", "" and "5k" fail.
bool isSpeedInRange(const QString &text)
{
    bool ok = false;
    const qlonglong speed = text.toLongLong(&ok, 10);
    return ok && speed >= 1 && speed <= 1000000;
}

// The port is trimmed first, so " 8080 " passes; "0", "65536" and "" fail.
bool isPortInRange(const QString &text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535;
}

} // namespace

EnvBaseDialog *EnvBaseDialog::instance()
{
    // Built without a parent; the frame created in the constructor hosts it.
    if (!theInstance)
        theInstance = new EnvBaseDialog();
    return theInstance;
}

EnvBaseDialog *EnvBaseDialog::existing()
{
    return theInstance;
}

EnvBaseDialog::EnvBaseDialog(QWidget *parent)
    : QDialog(parent)
    , m_layout(this)
    , m_tabWidget(this)
{
    setupForm();

    // The frame draws the window decoration and takes the dialog as its content. The save steps
    // get the same frame.
    m_frame = new DialogFrame();
    setBackgroundImage(m_frame, QStringLiteral(":/image/res/bg_setting02.png"));
    m_frame->titleWidth = 374;
    m_frame->titleHeight = 29;
    m_frame->flags = BaseFrame::ShowTitle | BaseFrame::ShowMinimize | BaseFrame::ShowClose;
    m_frame->titleText = QStringLiteral("환경설정");
    m_frame->titleStyleSheet = QStringLiteral(
        "QLabel {  font-family: 돋움; font-size: 12px; selection-color: white; font-weight: bold; }");
    m_frame->titleColor = QColor(255, 255, 255, 255);
    m_frame->contentX = 3;
    m_frame->buttonTop = 10;
    m_frame->buttonRightMargin = 9;
    m_frame->setClientModal();
    m_frame->setContentWidget(this);
    m_steps.frame = m_frame;

    m_saveButton = new ImageButton(QStringLiteral(":/image/res/bt_a01.png"), QStringLiteral(":/image/res/bt_a02.png"),
                                   QStringLiteral(":/image/res/bt_a03.png"), m_frame);
    m_cancelButton = new ImageButton(QStringLiteral(":/image/res/bt_e01.png"),
                                     QStringLiteral(":/image/res/bt_e02.png"),
                                     QStringLiteral(":/image/res/bt_e03.png"), m_frame);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    m_saveButton->setObjectName(QStringLiteral("btnSave"));
    m_saveButton->setGeometry(QRect(QPoint(137, 407), m_saveButton->normalPixmap.size()));
    m_saveButton->setText(QStringLiteral("저장"));
    m_saveButton->setStyleSheet(QStringLiteral("font: 12px \"돋움\"; font-weight:600; color:#ffffff;"));
    QPalette white = m_saveButton->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        white.setColor(group, QPalette::WindowText, Qt::white);
        white.setColor(group, QPalette::Text, Qt::white);
    }
    m_saveButton->setPalette(white);
    QFont bold(QStringLiteral("돋움"));
    bold.setBold(true);
    bold.setPixelSize(12);
    m_saveButton->setFont(bold);
    m_saveButton->textX = 10;
    m_saveButton->textBottomInset = 8;

    m_cancelButton->setObjectName(QStringLiteral("btnCancel"));
    m_cancelButton->setGeometry(QRect(QPoint(186, 407), m_cancelButton->normalPixmap.size()));
    m_cancelButton->setText(QStringLiteral("취소"));
    QFont normal(QStringLiteral("돋움"));
    normal.setWeight(QFont::Normal);
    normal.setPixelSize(12);
    m_cancelButton->setFont(normal);
    m_cancelButton->textX = 11;
    m_cancelButton->textBottomInset = 8;

    connect(m_saveButton, &QPushButton::clicked, this, &EnvBaseDialog::onSaveButtonClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &EnvBaseDialog::onCancelButtonClicked);
    // When the general tab's unsync popup emits envClose, the whole dialog closes.
    connect(&m_commonTab, &EnvCommon::envClose, this, &QWidget::close);
    connect(m_frame, &BaseFrame::baseClosed, this, &EnvBaseDialog::onBaseclosed);

    // This first load runs with m_syncActive still false, so the first two tabs start disabled.
    // showDialog reloads after the tray has set the flag.
    loadSettings();
    // Closing deletes the dialog, and the destructor then clears theInstance; hiding does not
    // delete it.
    setAttribute(Qt::WA_DeleteOnClose);
    m_frame->setWindowTitle(QStringLiteral("환경설정"));
}

EnvBaseDialog::~EnvBaseDialog()
{
    // Clears the slot only when it still points at this dialog.
    if (theInstance == this)
        theInstance = nullptr;
    m_commonTab.closeUnSyncPopup();
    DialogFrame::releaseFrom(m_frame, this);
}

void EnvBaseDialog::setupForm()
{
    setObjectName(QStringLiteral("EnvBaseDialog"));
    resize(369, 367);
    setWindowTitle(QStringLiteral("Form"));
    QFont font(QStringLiteral("돋움"));
    font.setWeight(QFont::Normal);
    setFont(font);
    SetupForm::fillBackground(this, QColor(252, 252, 252));
}

void EnvBaseDialog::loadSettings()
{
    // The store is re-read first, so each reload shows the stored values rather than the ones last
    // typed.
    config()->load();
    m_layout.setContentsMargins(15, 10, 14, 0);
    m_layout.addWidget(&m_tabWidget);
    m_tabWidget.setStyleSheet(QString::fromUtf8(kTabStyle));
    // Only the general tab reloads here. The advanced tab keeps what it loaded when built, and the
    // proxy tab is not reloaded.
    m_commonTab.loadSettings();
    m_tabWidget.addTab(&m_commonTab, QStringLiteral("일반 설정"));
    m_tabWidget.addTab(&m_advanceTab, QStringLiteral("고급 설정"));
    m_tabWidget.addTab(&m_proxyTab, QStringLiteral("프록시 설정"));
    // The general and advanced tabs are usable only while a sync runs. Without a sync and with a
    // proxy in use, the proxy tab is shown first.
    m_tabWidget.setTabEnabled(0, m_syncActive);
    m_tabWidget.setTabEnabled(1, m_syncActive);
    if (!m_syncActive && m_proxyTab.useProxy())
        m_tabWidget.setCurrentIndex(2);
}

void EnvBaseDialog::showDialog()
{
    loadSettings();
    if (m_frame)
        m_frame->showWithDialog();
}

void EnvBaseDialog::closeDialog()
{
    if (m_frame)
        m_frame->close();
    else
        close();
}

void EnvBaseDialog::closeUnSyncPopup()
{
    m_commonTab.closeUnSyncPopup();
}

void EnvBaseDialog::onSaveButtonClicked()
{
    // A refused save leaves the dialog open with the user's input. A passed save only hides it, so
    // the instance survives.
    if (saveSettings())
        setVisible(false);
}

void EnvBaseDialog::onCancelButtonClicked()
{
    // The reload drops the edits before the window closes.
    loadSettings();
    closeDialog();
}

void EnvBaseDialog::onBaseclosed()
{
    loadSettings();
}

void EnvBaseDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape drops the edits and hides the dialog, like cancel but without closing it.
    if (event->key() == Qt::Key_Escape) {
        loadSettings();
        setVisible(false);
    }
    // Every key is accepted and QDialog's own handling is skipped. So Escape never calls reject(),
    // and Enter presses no default button.
    event->accept();
}

void EnvBaseDialog::showEvent(QShowEvent *)
{
    // The frame places the window; the dialog's own placement is not wanted.
}

QString EnvBaseDialog::proxyTestUrl()
{
    return config()->value(QString::fromLatin1(ConfigKey::WebRootUrl))
           + QStringLiteral("/tavodisk_html/html/test.html");
}

bool EnvBaseDialog::isProxyChanged()
{
    // A stored value that is neither "true" nor "false" in any case, such as an empty one, passes
    // both checks below and counts as unchanged.
    const QString stored = EnvStyle::setting("UseProxy");
    const bool use = m_proxyTab.useProxy();
    if (stored.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 && !use)
        return true;
    if (stored.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 && use)
        return true;
    if (EnvStyle::setting("ProxyServer") != m_proxyTab.proxyServer())
        return true;
    if (EnvStyle::setting("ProxyPort") != m_proxyTab.proxyPort())
        return true;
    // With the proxy off, the credentials are not compared.
    if (!use)
        return false;
    QString user, password;
    // After a failed load the typed password is compared against an empty one, so any non-empty
    // typed password counts as a change.
    if (!TavoSession::instance()->loadProxyCredential(user, password))
        password.clear();
    return user != m_proxyTab.proxyUserId() || password != m_proxyTab.proxyPassword();
}

void EnvBaseDialog::setAutoRun(bool on)
{
    EnvSaveSteps::setAutoRun(on);
}

bool EnvBaseDialog::saveSettings()
{
    m_steps.removeRetryPauseMs = removeRetryPauseMs;
    // The three switches are written first, before any check can refuse the save.
    EnvSaveSteps::saveSwitches(m_commonTab.isAutoRun(), m_commonTab.isIPSecurity(),
                               m_commonTab.isShowNotification());

    // The general tab is checked and saved only while it is enabled, that is, while a sync runs.
    const bool generalEnabled = m_tabWidget.isTabEnabled(0);
    if (generalEnabled) {
        const QString name = m_commonTab.folderName();
        if (name.trimmed().isEmpty()) {
            m_steps.showMessage(UserNotiKind::FolderNameEmpty);
            return false;
        }
        // The name becomes a folder next to the current one: one name only,
        // and one the service can carry.
        if (!isValidFileName(name)) {
            m_steps.showMessage(UserNotiKind::FolderNameInvalid);
            return false;
        }
    }

    setFlag("UseWebLogin", m_advanceTab.isWebLoginEnabled());
    setFlag("UseUploadLimit", m_advanceTab.isUploadLimited());
    // With a limit off, the stored speed keeps its old value and only the flag changes.
    if (m_advanceTab.isUploadLimited()) {
        if (!isSpeedInRange(m_advanceTab.uploadLimitSpeed())) {
            m_steps.showMessage(UserNotiKind::SpeedOutOfRange);
            return false;
        }
        set("UploadLimitSpeed", m_advanceTab.uploadLimitSpeed());
    }
    setFlag("UseDownloadLimit", m_advanceTab.isDownloadLimited());
    if (m_advanceTab.isDownloadLimited()) {
        if (!isSpeedInRange(m_advanceTab.downloadLimitSpeed())) {
            m_steps.showMessage(UserNotiKind::SpeedOutOfRange);
            return false;
        }
        set("DownloadLimitSpeed", m_advanceTab.downloadLimitSpeed());
    }

    // Must run before the proxy keys are written below, because it compares the stored values with
    // the tab.
    const bool changed = isProxyChanged();
    const bool useProxy = m_proxyTab.useProxy();
    setFlag("UseProxy", useProxy);
    set("ProxyType", m_proxyTab.proxyType());
    if (useProxy) {
        // A port outside 1 to 65535 could not be applied: the test would
        // then run over the old proxy or none.
        if (m_proxyTab.proxyServer().trimmed().isEmpty() || !isPortInRange(m_proxyTab.proxyPort())) {
            m_steps.showMessage(UserNotiKind::ProxyServerMissing);
            return false;
        }
    }
    set("ProxyServer", m_proxyTab.proxyServer());
    set("ProxyPort", m_proxyTab.proxyPort());
    setFlag("UseProxyAuth", m_proxyTab.useProxyAuth());
    // Credentials are checked and stored only when both the proxy and its authentication are on.
    if (useProxy && m_proxyTab.useProxyAuth()) {
        if (m_proxyTab.proxyUserId().trimmed().isEmpty() || m_proxyTab.proxyPassword().isEmpty()) {
            m_steps.showMessage(UserNotiKind::ProxyAuthMissing);
            return false;
        }
        // Stores the password encrypted only, and saves the whole store.
        TavoSession::instance()->saveProxyCredential(m_proxyTab.proxyUserId(), m_proxyTab.proxyPassword());
    }

    // The PC name and the sync folder come last, after every input check has passed, so a refusal
    // renames nothing.
    if (generalEnabled) {
        if (!m_steps.savePcName(m_commonTab.pcName()) || !saveSyncFolder())
            return false;
    }

    // Without a proxy change the store is saved here; otherwise runProxyTest saves it.
    if (!changed) {
        config()->save();
        return true;
    }
    return runProxyTest();
}

bool EnvBaseDialog::saveSyncFolder()
{
    // An unchanged place succeeds without moving anything. A target that already exists is refused
    // with a message.
    const QString target = QDir::fromNativeSeparators(m_commonTab.syncPath()).trimmed();
    if (target == m_steps.syncPath)
        return true;
    if (existsPath(target)) {
        m_steps.showMessage(UserNotiKind::FolderAlreadyExists);
        return false;
    }
    return m_steps.moveSyncFolder(target);
}

bool EnvBaseDialog::runProxyTest()
{
    set("ChangeProxyInfo", QStringLiteral("true"));
    // ChangeProxyInfo and the new proxy values are saved before the proxy is applied and tested.
    config()->save();
    const bool useProxy = EnvStyle::isOn(EnvStyle::setting("UseProxy"));
    applyProxySettings(!useProxy);
    bool applied = true;
    if (useProxy) {
        QNetworkProxy proxy = QNetworkProxy::applicationProxy();
        applied = proxy.type() != QNetworkProxy::NoProxy && proxy.hostName() == m_proxyTab.proxyServer()
                  && proxy.port() == m_proxyTab.proxyPort().trimmed().toInt();
        if (applied && m_proxyTab.useProxyAuth()) {
            // The test signs in with what the user typed, whatever the
            // credential store hands back.
            proxy.setUser(m_proxyTab.proxyUserId());
            proxy.setPassword(m_proxyTab.proxyPassword());
            QNetworkProxy::setApplicationProxy(proxy);
        }
    }
    // The sync stops for the test and starts again on both outcomes: with false after a pass, with
    // true after a failure.
    envActions().stopSync(false);
    m_steps.showWait(QStringLiteral("설정을 저장중입니다."));

    bool passed = false;
    if (applied) {
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(makeNetworkRequest(QUrl(proxyTestUrl())));
        NetworkReplyWait wait(reply);
        // User input is excluded during the wait, which lasts up to proxyTestMs (30000 by
        // default). A pass needs both a finished wait and no reply error.
        passed = wait.wait(proxyTestMs, QEventLoop::ExcludeUserInputEvents)
                 && reply->error() == QNetworkReply::NoError;
        // A request still running after the timeout is aborted. The reply is deleted while the
        // local manager still exists.
        if (!reply->isFinished())
            reply->abort();
        delete reply;
    } else {
        qWarning("proxy could not be applied");
    }

    if (passed) {
        envActions().startSync(false);
        m_steps.closeWait();
        return true;
    }
    // On failure the proxy is switched off in the tab, the store and the application. Returning
    // false keeps the dialog open.
    m_steps.closeWait();
    m_steps.showMessage(UserNotiKind::ProxyInvalid);
    applyProxySettings(true);
    m_proxyTab.setUseProxy(false);
    setFlag("UseProxy", false);
    config()->save();
    envActions().startSync(true);
    return false;
}
