#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class RsaSignature;

// Asks the sync server which client version is current and where its
// installer lies, and starts the updater program TavoCloudUpdater when a
// newer release is offered. The installer's address is trusted only when the
// server also sends a valid signature of it (RSA-PSS with SHA-1 and the
// maker's public key); the updater is handed the address and the installer
// file's own signature, which it checks itself before it runs anything.
//
// The start-up controller holds one for its whole life and uses it on the
// application's thread only: check() blocks its caller while it waits for
// the server.
class UpdateChecker
{
public:
    UpdateChecker();
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker &) = delete;
    UpdateChecker &operator=(const UpdateChecker &) = delete;

    // Asks the server; true when an update can be run. A request that fails
    // changes nothing and answers what the previous complete check found.
    bool check();
    // Starts the updater with the answer of the last complete check and asks
    // the application to quit; false when there is nothing to run or the
    // updater does not start.
    bool runUpdater();

    // The key that signatures of update addresses are checked with, in place
    // of the built-in one (X.509 public key, DER in Base64). Tests sign their
    // answers with a key of their own.
    bool setPublicKey(const QByteArray &base64);

    // The updater's arguments for the last answer, in the order it reads
    // them: "-url", the address, "-updatefilesig", the file's signature.
    QStringList updaterArguments() const;

    bool updateAvailable = false;   // the last complete answer offered a signed, newer release
    bool stopSync = false;          // the last answer's "stop" was not 0
    bool updaterStarted = false;    // runUpdater started the updater
    QString currentVersion;         // "curver"
    QString updateUrl;              // "updateurl", the installer's address
    QString urlSignature;           // "urlsig", Base64 signature of updateUrl
    QString updateFileSignature;    // "updatefilesig", handed on to the updater

    // The updater program; by default "TavoCloudUpdater" beside the client.
    QString updaterPath;
    // Asks the application's event loop to end; replaceable for tests.
    std::function<void()> quitApplication;
    // The wait of the version request (ms).
    int requestTimeoutMs = 1200000;

private:
    bool checkUrlSignature();

    std::unique_ptr<RsaSignature> signature;
};
