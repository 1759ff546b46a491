/*
 * Makes, once per program, a certificate authority and a server certificate it signed by running
 * the openssl tool in a temporary folder, then loads the PEM files into Qt's certificate and key
 * types. instance() holds the single object and the private constructor does all the work in three
 * openssl steps: the self-signed authority, the server key and request, and the authority signing
 * that request. Any failed step leaves ok false with null fields, and nothing of the folder
 * survives the constructor.
 */
#include "support/testauthority.h"

#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Runs in folder so the bare file names in the arguments resolve there; false when the process
// cannot start, takes over 30 seconds, or exits non-zero, with its error output logged.
bool runOpenssl(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        qWarning() << "openssl failed:" << arguments << process.readAllStandardError();
        return false;
    }
    return true;
}

// An unreadable file gives an empty array, which later parses to a null certificate or key and so
// fails the final ok check.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

const TestAuthority &TestAuthority::instance()
{
    // Built on the first call only; every later call returns the same object, so openssl runs at
    // most once per program.
    static const TestAuthority authority;
    return authority;
}

TestAuthority::TestAuthority()
{
    // The folder and every file in it are removed when the constructor returns, so all three PEM
    // files must be read before then.
    QTemporaryDir dir;
    const QString folder = dir.path();
    QFile extensions(folder + QStringLiteral("/server.ext"));
    // Returning here leaves ok at its default false.
    if (!extensions.open(QIODevice::WriteOnly))
        return;
    // The subject alternative names cover both the loopback address and localhost, so a client
    // reaching the server by either name finds a match.
    extensions.write("basicConstraints=CA:FALSE\n"
                     "keyUsage=digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n"
                     "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    extensions.close();

    // A fresh EC key on the P-256 curve for each certificate, written unencrypted (-nodes) so
    // QSslKey loads it with no passphrase.
    const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"),
                               QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                               QStringLiteral("-nodes")};
    // The && chain stops at the first failed step; the order matters because the third step signs
    // server.csr with ca.crt and ca.key made by the first two.
    ok = runOpenssl(folder, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
                                + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                                              QStringLiteral("-out"), QStringLiteral("ca.crt"),
                                              QStringLiteral("-days"), QStringLiteral("3650"),
                                              QStringLiteral("-subj"), QStringLiteral("/CN=TavoCloud Test Authority"),
                                              QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                              QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")})
        && runOpenssl(folder, QStringList{QStringLiteral("req")} + ecKey
                                  + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                                QStringLiteral("-out"), QStringLiteral("server.csr"),
                                                QStringLiteral("-subj"), QStringLiteral("/CN=localhost")})
        && runOpenssl(folder, {QStringLiteral("x509"), QStringLiteral("-req"),
                               QStringLiteral("-in"), QStringLiteral("server.csr"),
                               QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                               QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                               QStringLiteral("-CAcreateserial"),
                               QStringLiteral("-out"), QStringLiteral("server.crt"),
                               QStringLiteral("-days"), QStringLiteral("3650"),
                               QStringLiteral("-extfile"), QStringLiteral("server.ext")});
    if (!ok)
        return;
    authority = QSslCertificate(readAll(folder + QStringLiteral("/ca.crt")), QSsl::Pem);
    serverCertificate = QSslCertificate(readAll(folder + QStringLiteral("/server.crt")), QSsl::Pem);
    serverKey = QSslKey(readAll(folder + QStringLiteral("/server.key")), QSsl::Ec, QSsl::Pem);
    // Set again because a malformed output file can still fail to parse after every openssl step
    // succeeded.
    ok = !authority.isNull() && !serverCertificate.isNull() && !serverKey.isNull();
}
