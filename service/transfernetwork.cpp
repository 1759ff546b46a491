/*
 * Hands out one network manager, made lazily on the first call and tied to that caller's thread;
 * makeManager() gives each new manager the session's cookie jar.
 */
#include "service/transfernetwork.h"

#include "service/tavosession.h"

#include <QNetworkAccessManager>
#include <QThread>

TransferNetwork::TransferNetwork() = default;

TransferNetwork::~TransferNetwork() = default;

QNetworkAccessManager *TransferNetwork::manager()
{
    QThread *here = QThread::currentThread();
    if (!shared) {
        shared = makeManager();
        owner = here;
    }
    // Any other thread gets nullptr.
    return owner == here ? shared.get() : nullptr;
}

std::unique_ptr<QNetworkAccessManager> TransferNetwork::makeManager()
{
    auto made = std::make_unique<QNetworkAccessManager>();
    TavoSession::instance()->shareCookieJar(made.get());
    return made;
}
