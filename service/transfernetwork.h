#pragma once

#include <memory>

class QNetworkAccessManager;
class QThread;

// The network manager that the transfers of one thread share, so that one
// file after another reuses the manager's HTTP thread and its kept-alive
// connections instead of each transfer starting both afresh.
//
// Whoever runs the transfers owns it (the sync engine, for the life of its
// thread). The manager is made on the first call of manager(), on the calling
// thread, and belongs to that thread: a call from any other thread gets
// nullptr (and the transfer makes a manager of its own), and the owner must
// destroy this object on that thread, before the thread ends and before the
// application object goes. Transfers are made and ended one at a time, so
// a stopped transfer (its reply aborted, its connection closed) leaves the
// manager ready for the next one.
class TransferNetwork
{
public:
    TransferNetwork();
    ~TransferNetwork();
    TransferNetwork(const TransferNetwork &) = delete;
    TransferNetwork &operator=(const TransferNetwork &) = delete;

    QNetworkAccessManager *manager();

    // A manager set up as every transfer's: the session's shared cookie jar.
    static std::unique_ptr<QNetworkAccessManager> makeManager();

private:
    std::unique_ptr<QNetworkAccessManager> shared;
    QThread *owner = nullptr;
};
