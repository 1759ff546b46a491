// The look of the tray: icons, animation, tooltips and the usage line.

#include "ui/tray/traycontextmgr.h"

#include "service/syncprotocol.h"
#include "ui/tray/trayview.h"
#include "ui/tray/trayviewcontrol.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>

#include <cmath>

namespace {

// Builds one icon from four resource files: the 16- and 32-pixel images of the name and their
// _8bit variants. The %1 in the base takes the size, so "good" yields 16_good.png, 32_good.png,
// 16_good_8bit.png and 32_good_8bit.png, and QIcon picks among them by the size asked for.
QIcon iconOf(const char *name)
{
    QIcon icon;
    const QString base = QStringLiteral(":/image/res/%1") + QString::fromLatin1(name);
    for (const char *form : {"16_", "32_"})
        icon.addFile(base.arg(QLatin1String(form)) + QStringLiteral(".png"));
    for (const char *form : {"16_", "32_"})
        icon.addFile(base.arg(QLatin1String(form)) + QStringLiteral("_8bit.png"));
    return icon;
}

} // namespace

// Fills the icon slots that icon() and setIcon() read, each slot keyed by its Icon value.
void TrayContextMgr::buildIcons()
{
    m_icons[IconGood] = iconOf("good");
    m_icons[IconFailed] = iconOf("failed");
    m_icons[IconTransfer1] = iconOf("transferring01");
    m_icons[IconTransfer2] = iconOf("transferring02");
    m_icons[IconUnknown] = iconOf("unknown");
    m_icons[IconPause] = iconOf("pause");
}

const QIcon &TrayContextMgr::icon(Icon which) const
{
    return m_icons[which];
}

// Every tooltip is this prefix followed by one line that starts with a newline, so the status sits
// under the name.
QString TrayContextMgr::toolTipPrefix()
{
    return QStringLiteral("Tavo vado ") + QStringLiteral("1.1.0.45");
}

void TrayContextMgr::setTrayIcon(TrayView *view)
{
    // The new view takes the look of the controller's present state at once rather than waiting
    // for the next state change.
    m_trayIcon = view;
    onSyncStateChanged(m_control->state());
}

void TrayContextMgr::setIcon(Icon which)
{
    // Without a view both setters do nothing; setTrayIcon applies the present state's look when a
    // view arrives.
    if (m_trayIcon)
        m_trayIcon->setIcon(m_icons[which]);
}

void TrayContextMgr::setToolTipLine(const QString &line)
{
    if (m_trayIcon)
        m_trayIcon->setToolTip(toolTipPrefix() + line);
}

void TrayContextMgr::showLook(Icon which, const QString &line)
{
    setIcon(which);
    setToolTipLine(line);
}

void TrayContextMgr::showSyncingLook()
{
    showLook(IconTransfer1, QStringLiteral("\n최신내역으로 싱크 중 입니다."));
    // The timer drives onTrayAnimation, which swaps the two transfer frames until a state change
    // stops it.
    m_animTimer.start();
}

void TrayContextMgr::onSyncStateChanged(int nState)
{
    // Stopped first, so only the Syncing case, through showSyncingLook, leaves the animation
    // running.
    m_animTimer.stop();
    switch (nState) {
    case TrayViewControl::NotSetUp:
        showLook(IconUnknown, QStringLiteral("\n싱크가 연결되지 않았습니다."));
        break;
    case TrayViewControl::AuthFailed:
    case TrayViewControl::RestartPending:
    case TrayViewControl::Error:
        // These states change only the icon; the tooltip keeps its last line.
        setIcon(IconFailed);
        break;
    case TrayViewControl::WaitingForNetwork:
        showLook(IconFailed, QStringLiteral("\n인터넷이 안돼 싱크가 중지되었습니다."));
        break;
    case TrayViewControl::Syncing:
        showSyncingLook();
        break;
    case TrayViewControl::Synced:
        showLook(IconGood, QStringLiteral("\n최신내역으로 싱크되었습니다."));
        break;
    default:   // stopped, paused and unknown values keep the look
        break;
    }
}

void TrayContextMgr::onTrayAnimation()
{
    // Each tick shows one frame and flips the flag, so the icon alternates between the two
    // transfer images.
    setIcon(m_bAnimFrame ? IconTransfer1 : IconTransfer2);
    m_bAnimFrame = !m_bAnimFrame;
}

void TrayContextMgr::onSetTrayToolTip(int nType, QString sFullPath, qint64 nCurrentSize, qint64 nTotalSize,
                                      int nSpeed)
{
    // Types 0 to 5 only; type 5 takes the general syncing line of the default case.
    if (nType > 5 || nType < 0) {
        qDebug("State Text Type Invalid!");
        return;
    }
    const QString name = QFileInfo(sFullPath).fileName();
    switch (nType) {
    case 0:
    case 1: {
        // A total of 0 shows 0.0, never nan or inf.
        const double percent = nTotalSize > 0 ? double(nCurrentSize) / double(nTotalSize) * 100.0 : 0.0;
        const QString done = QString::number(percent, 'f', 1);
        if (nSpeed != 0) {
            // Remaining bytes divided by nSpeed, times 1000, is handed on as milliseconds: 6000
            // left at a speed of 2000 gives 3000, shown as 3초.
            const double left = double(nTotalSize - nCurrentSize) / double(nSpeed) * 1000.0;
            setToolTipLine(QStringLiteral("\n%1(이)가 싱크 중 입니다.(%2% 진행, %3 남았음)")
                               .arg(name, done, remainingTimeText(qint64(std::trunc(left)))));
        } else {
            setToolTipLine(QStringLiteral("\n%1(이)가 싱크 중 입니다.(%2% 진행)").arg(name, done));
        }
        break;
    }
    case 2:
    case 3:
        setToolTipLine(QStringLiteral("\n%1(이)가 싱크 중 입니다.").arg(name));
        break;
    case 4:
        // The folder line shows the full path, not only the last name.
        setToolTipLine(QStringLiteral("\n%1 폴더가 싱크 중 입니다.").arg(sFullPath));
        break;
    default:
        setToolTipLine(QStringLiteral("\n최신내역으로 싱크 중 입니다."));
        break;
    }
}

// Up to 1024 bytes the count is shown whole; above that, the largest unit the size exceeds is used
// and the figure is cut, not rounded, to one decimal: 1792 bytes is 1.75 KB, shown as 1.7KB.
QString TrayContextMgr::sizeText(quint64 bytes)
{
    constexpr quint64 kib = 1024, mib = kib * 1024, gib = mib * 1024;
    if (bytes <= kib)
        return QString::number(bytes) + QStringLiteral("Byte");
    double value = 0;
    QString unit;
    if (bytes > gib) {
        value = double(bytes) / double(gib);
        unit = QStringLiteral("GB");
    } else if (bytes > mib) {
        value = double(bytes) / double(mib);
        unit = QStringLiteral("MB");
    } else {
        value = double(bytes) / double(kib);
        unit = QStringLiteral("KB");
    }
    QString text = QString::number(value, 'g', 6);
    const int point = text.indexOf(QLatin1Char('.'));
    if (point >= 0)
        text.truncate(point + 2);
    return text + unit;
}

// Peels off whole days, hours and minutes, each only when ms is above that unit, then seconds:
// 90061000 gives 1일 1시간 1분 1초. A remainder of one second or less is shown as a fraction, 500
// becoming 0.5초.
QString TrayContextMgr::remainingTimeText(qint64 ms)
{
    QString text;
    if (ms > 86400000) {
        text += QString::number(ms / 86400000) + QStringLiteral("일 ");
        ms %= 86400000;
    }
    if (ms > 3600000) {
        text += QString::number(ms / 3600000) + QStringLiteral("시간 ");
        ms %= 3600000;
    }
    if (ms > 60000) {
        text += QString::number(ms / 60000) + QStringLiteral("분 ");
        ms %= 60000;
    }
    if (ms > 1000)
        return text + QString::number(ms / 1000) + QStringLiteral("초");
    return text + QString::number(double(ms) / 1000.0, 'g', 6) + QStringLiteral("초");
}

void TrayContextMgr::onUsageInfo()
{
    SyncProtocol protocol;
    QVariantMap answer;
    // On an answer, the usage line reads total first, then used, each through sizeText.
    if (protocol.accountInfo(answer)) {
        const QVariantMap quota = answer.value(QStringLiteral("quota_info")).toMap();
        const quint64 used = quota.value(QStringLiteral("used")).toULongLong();
        const quint64 total = quota.value(QStringLiteral("quota")).toULongLong();
        m_usageAction->setText(QStringLiteral("%1 중 %2 사용").arg(sizeText(total), sizeText(used)));
        return;
    }
    // The statuses first: the toolkit files a 407 answer under the network
    // errors below 200, yet it is the server refusing the session.
    const int status = protocol.httpStatus;
    const bool sessionRefused = status == 401 || status == 402 || status == 407 || status == 410;
    if (!sessionRefused && protocol.networkError < 200) {
        // No usable answer: nothing arrived, the wait ran out, or the body
        // was no JSON object.
        m_control->stop(true);
        m_control->waitForNetwork();
        disableSyncCommands();
        return;
    }
    switch (status) {
    // 401 restarts the sync and rebuilds the menu; 402, 407 and 410 stop it, mark the sign-in as
    // failed, raise the login toast and rebuild the menu.
    case 401:
        m_bBuildingMenu = false;
        m_control->start(true);
        m_bUsageFresh = true;
        onCreateDynamicMenu();
        break;
    case 402:
    case 407:
    case 410:
        m_control->stop(true);
        m_control->setState(TrayViewControl::AuthFailed);
        onAuthRequested();
        m_bBuildingMenu = false;
        m_bUsageFresh = true;
        onCreateDynamicMenu();
        break;
    default:
        // Any other failing status only marks the state as an error.
        m_control->setState(TrayViewControl::Error);
        break;
    }
}
