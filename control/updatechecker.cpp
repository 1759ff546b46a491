/*
 * Reads the client's version from the server and keeps the fields only when the answer is a 200.
 * The offered address is accepted only after its signature checks out against the loaded public
 * key. check() fills the fields that runUpdater() and updaterArguments() read later, so
 * runUpdater() always acts on the last complete check. runUpdater() starts the updater as a
 * detached process and then calls quitApplication.
 */
#include "control/updatechecker.h"

#include "common/rsasignature.h"
#include "common/utility.h"
#include "service/syncprotocol.h"

#include <QCoreApplication>
#include <QDebug>
#include <QProcess>
#include <QVariantMap>

UpdateChecker::UpdateChecker()
    : quitApplication([] { QCoreApplication::quit(); })
    , signature(std::make_unique<RsaSignature>())
{
    // applicationDirPath needs an application object; without one updaterPath stays empty until a
    // caller sets it.
    if (QCoreApplication::instance())
        updaterPath = joinPath(QCoreApplication::applicationDirPath(), QStringLiteral("TavoCloudUpdater"));
}

UpdateChecker::~UpdateChecker() = default;

bool UpdateChecker::setPublicKey(const QByteArray &base64)
{
    return signature->loadPublicKeyBase64(base64.constData(), int(base64.size()));
}

bool UpdateChecker::check()
{
    qDebug("check update");
    QVariantMap answer;
    {
        SyncProtocol protocol;
        protocol.timeoutMs = requestTimeoutMs;
        // Only a 200 answer counts: the version request also reads the body
        // of an error page, which would wipe what the last answer said.
        if (!protocol.versionInfo(answer) || protocol.httpStatus != 200)
            return updateAvailable;
    }

    // The fields are overwritten before the signature is checked: after a rejected answer they
    // hold its values, but updateAvailable is false, so runUpdater does nothing with them.
    stopSync = answer.value(QStringLiteral("stop")).toInt() != 0;
    currentVersion = answer.value(QStringLiteral("curver")).toString();
    updateUrl = answer.value(QStringLiteral("updateurl")).toString();
    urlSignature = answer.value(QStringLiteral("urlsig")).toString();
    updateFileSignature = answer.value(QStringLiteral("updatefilesig")).toString();
    qDebug("update = %d, %s, %s", int(updateAvailable), currentVersion.toUtf8().constData(),
           updateUrl.toUtf8().constData());

    // An address without a valid signature ends the check with no update, whatever version is
    // offered.
    if (!checkUrlSignature()) {
        updateAvailable = false;
        return false;
    }
    // Without a version there is nothing to compare, and without an address there is nothing to
    // hand the updater.
    if (currentVersion.isEmpty() || updateUrl.isEmpty()) {
        updateAvailable = false;
        return false;
    }
    // Only a strictly newer release counts: compareVersion must rank curver above kProgramVersion,
    // so an equal version gives false.
    updateAvailable = compareVersion(currentVersion, QString::fromLatin1(kProgramVersion)) > 0;
    return updateAvailable;
}

bool UpdateChecker::checkUrlSignature()
{
    const QByteArray encoded = urlSignature.toUtf8();
    // A signature text that cannot be taken in fails here, before any verify; errorCode and
    // errorText say why.
    if (!signature->setSignature(encoded.constData(), int(encoded.size()))) {
        qWarning("%s", QStringLiteral("set Signature fail(updateurl)(%1) : %2")
                           .arg(signature->errorCode)
                           .arg(QString::fromStdString(signature->errorText))
                           .toUtf8()
                           .constData());
        return false;
    }
    const QByteArray url = updateUrl.toUtf8();
    // The signature must cover the address exactly as its UTF-8 bytes.
    if (signature->verify(url.constData()))
        return true;
    qWarning("%s", QStringLiteral("Update Url Varified fail (%1) : %2")
                       .arg(signature->errorCode)
                       .arg(QString::fromStdString(signature->errorText))
                       .toUtf8()
                       .constData());
    return false;
}

QStringList UpdateChecker::updaterArguments() const
{
    return {QStringLiteral("-url"), updateUrl, QStringLiteral("-updatefilesig"), updateFileSignature};
}

bool UpdateChecker::runUpdater()
{
    // Nothing runs unless the last complete check found a signed, newer release.
    if (!updateAvailable)
        return false;
    qDebug("\"%s\" updater excuted", updaterPath.toUtf8().constData());
    // The updater outlives the client, which quits right after: a detached
    // process, given its arguments as a list so no text of the server's
    // answer is ever read by a shell. startDetached returns once the program
    // has been executed, or failed to be.
    QProcess process;
    process.setProgram(updaterPath);
    process.setArguments(updaterArguments());
    if (!process.startDetached()) {
        qWarning("updater not started: %s", process.errorString().toUtf8().constData());
        return false;
    }
    updaterStarted = true;
    // With quitApplication cleared, the updater still starts and the client keeps running.
    if (quitApplication)
        quitApplication();
    return true;
}
