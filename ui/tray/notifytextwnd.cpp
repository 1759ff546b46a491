/*
 * Builds one toast item: a bullet icon beside a frameless, read-only text browser whose height
 * follows its text. onSetLabelSize runs on each text change and emits reSizing so the stack can
 * lay out again. For non-sticky items, a single-shot timer started at construction emits
 * requestDestory. The browser never handles links itself: onAnchorClicked stops the timer, emits
 * requestDestory and then passes the link to the static followLink. followLink maps fixed command
 * names to ToastActions calls and lets other addresses through only after the service-host or
 * sync-folder check.
 */
#include "ui/tray/notifytextwnd.h"

#include "common/utility.h"
#include "store/configstore.h"
#include "ui/tray/toastactions.h"

#include <QDir>
#include <QTextDocument>

namespace {

// The item width holds kTextLeft 24 plus kTextWidth 294, leaving 19 pixels on the right.
const int kItemWidth = 337;
const int kTextLeft = 24;
const int kTextWidth = 294;

QString webRoot()
{
    return ConfigStore::instance()->value(QString::fromLatin1(ConfigKey::WebRootUrl));
}

// Web links leave the client only for the service's own web host.
bool isServiceAddress(const QUrl &url)
{
    // The root is read again on every check, so a changed WebRootUrl setting applies to the next
    // click.
    const QUrl root(webRoot());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    // An empty root host refuses every link instead of matching anything.
    if (url.host().compare(root.host(), Qt::CaseInsensitive) != 0 || root.host().isEmpty())
        return false;
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    const int rootDefault = root.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    return url.port(defaultPort) == root.port(rootDefault) && url.userInfo().isEmpty();
}

// A local link opens only a path inside the sync folder, given without "..".
bool isInsideSyncFolder(const QUrl &url)
{
    if (!url.isLocalFile() || !url.host().isEmpty())
        return false;
    const QString path = url.toLocalFile();
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return false;
    // ".." is refused on the raw segments, before cleanPath could fold it away; a NUL character is
    // refused as well.
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.contains(QStringLiteral("..")) || path.contains(QChar(0)))
        return false;
    const QString root = QDir::cleanPath(ToastActions::current()->syncFolder());
    // An empty root, a relative root or "/" refuses everything, since a root of "/" would put
    // every absolute path inside.
    if (root.isEmpty() || root == QLatin1String("/") || !root.startsWith(QLatin1Char('/')))
        return false;
    const QString clean = QDir::cleanPath(path);
    // The slash is added before the prefix test. With root /home/u/s, the paths /home/u/s and
    // /home/u/s/x pass, while /home/u/s2/x is refused.
    return clean == root || clean.startsWith(root + QLatin1Char('/'));
}

} // namespace

NotifyTextWnd::NotifyTextWnd(QWidget *parent, bool sticky, int autoHideMs)
    : QLabel(parent)
    , m_sticky(sticky)
{
    initUi(autoHideMs);
}

NotifyTextWnd::~NotifyTextWnd()
{
    // Cuts the browser's connections to this item first, so no signal the browser sends while the
    // members are destroyed reaches this item's slots.
    disconnect(&m_browser, nullptr, this, nullptr);
}

void NotifyTextWnd::initUi(int autoHideMs)
{
    setObjectName(QStringLiteral("NotifyChildWidget"));
    QPalette windowPalette = palette();
    windowPalette.setBrush(QPalette::Window, QColor(0xfd, 0xfd, 0xfd));
    setPalette(windowPalette);

    m_icon.setParent(this);
    const QPixmap bullet(QStringLiteral(":/image/res/bl_01.png"));
    m_icon.setPixmap(bullet);
    m_icon.setGeometry(14, 6, bullet.width(), bullet.height());

    m_browser.setParent(this);
    m_browser.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette textPalette = m_browser.palette();
    textPalette.setBrush(QPalette::Base, QBrush(QColor(0xfd, 0xfd, 0xfd), Qt::SolidPattern));
    textPalette.setBrush(QPalette::Text, QColor(0x33, 0x33, 0x33));
    m_browser.setPalette(textPalette);
    m_browser.setObjectName(QStringLiteral("notilabel"));
    m_browser.setMinimumWidth(kTextWidth);
    m_browser.setMaximumWidth(kTextWidth);
    m_browser.setWordWrapMode(QTextOption::WrapAnywhere);
    m_browser.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_browser.setReadOnly(true);
    m_browser.setFrameShape(QFrame::NoFrame);
    m_browser.setFrameShadow(QFrame::Plain);
    m_browser.setLineWidth(0);
    m_browser.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_browser.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A zero margin and a fixed text width make the document's height the pixel height the item
    // takes.
    m_browser.document()->setDocumentMargin(0);
    m_browser.document()->setTextWidth(kTextWidth);
    // With both off, the browser neither navigates nor hands links to the system, so every click
    // arrives only through anchorClicked.
    m_browser.setOpenLinks(false);
    m_browser.setOpenExternalLinks(false);

    connect(&m_browser, &QTextEdit::textChanged, this, &NotifyTextWnd::onSetLabelSize);
    connect(&m_browser, &QTextBrowser::anchorClicked, this, &NotifyTextWnd::onAnchorClicked);

    // The auto-hide time counts from the item's creation.
    if (!m_sticky) {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &NotifyTextWnd::onHideAnimation);
        m_timer.start(autoHideMs);
    }
    hide();
}

void NotifyTextWnd::setText(const QString &text)
{
    m_browser.setText(text);
}

void NotifyTextWnd::setPlainText(const QString &text)
{
    m_browser.setPlainText(text);
}

void NotifyTextWnd::onSetLabelSize()
{
    QTextDocument *document = m_browser.document();
    document->setTextWidth(kTextWidth);
    // The height at the fixed width is kept in before. After adjustSize and a second adjust at the
    // new geometry, the smaller height wins: if the text measures 34 at 294 pixels and the
    // adjusted document reports 51, the item gets 34.
    const qreal before = document->size().height();
    document->adjustSize();
    const int adjusted = int(document->size().height());
    setGeometry(0, 0, kItemWidth, adjusted);
    m_browser.setGeometry(kTextLeft, 0, kTextWidth, adjusted);
    document->adjustSize();
    const int height = int(qMin(before, document->size().height()));
    setGeometry(0, 0, kItemWidth, height);
    m_browser.setGeometry(kTextLeft, 0, kTextWidth, height);
    // Emitted only after both geometries are set, so the stack reads the final height.
    Q_EMIT reSizing();
}

void NotifyTextWnd::onAnchorClicked(const QUrl &url)
{
    // The item leaves the stack (and is deleted) before the action runs;
    // when it was the last one the whole toast window closes. Nothing of
    // this object is read after the signal.
    m_timer.stop();
    // m_link is copied before the signal because the item may be deleted by the time followLink
    // runs.
    const QString noticeLink = m_link;
    Q_EMIT requestDestory(this);
    followLink(url, noticeLink);
}

void NotifyTextWnd::followLink(const QUrl &url, const QString &noticeLink)
{
    ToastActions *actions = ToastActions::current();
    // The command names are compared as relative URLs, so a click on one of them never reaches the
    // sync-folder check.
    if (url == QUrl(QStringLiteral("OpenWeb"))) {
        actions->openWebWithLogin(webRoot() + QStringLiteral("/disk/Index.tavo"));
    } else if (url == QUrl(QStringLiteral("update"))) {
        actions->runUpdater();
    } else if (url == QUrl(QStringLiteral("AuthDialog"))) {
        QString user = actions->userId();
        // Falls back to the stored TavoId setting when the actions report no user.
        if (user.isEmpty())
            user = ConfigStore::instance()->value(QStringLiteral("TavoId"));
        actions->showAuth(user);
    } else if (url == QUrl(QStringLiteral("ServerError"))) {
        actions->openWebWithLogin(webRoot() + QStringLiteral("/disk/Index.tavo#ViewNoticeListCmd:"));
    } else if (url == QUrl(QStringLiteral("LoginNoti"))) {
        // The address comes from m_link, not from the clicked URL, and is opened only when it is
        // on the service's host.
        if (isServiceAddress(QUrl(noticeLink)))
            actions->openWebWithLogin(noticeLink);
        else
            qWarning("toast: notice link refused, not on the service's web host");
    } else if (isInsideSyncFolder(url)) {
        // Any other URL is accepted only as a local file inside the sync folder; everything else
        // only logs a warning.
        actions->openLocal(url);
    } else {
        qWarning("toast: link refused, not inside the sync folder");
    }
}

void NotifyTextWnd::onHideAnimation()
{
    // Expiry asks for the same removal as a click, but follows no link.
    Q_EMIT requestDestory(this);
}
