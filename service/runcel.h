#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QNetworkAccessManager;

// Reports one named event (an error answer of our servers) to the open
// counter. Build one on the stack, send once, drop it. A report holds its
// caller until it is answered or waitMs passed; the answer is never read.
class Runcel : public QObject
{
    Q_OBJECT
public:
    explicit Runcel(QObject *parent = nullptr);
    ~Runcel() override;

    void send(const QString &key);

    // The counter's address: the "OpenCounterServerUrl" origin and its path.
    static QString endpoint();

    int waitMs = 3000;   // tests shorten it

private:
    // Its own manager with its own empty jar: the session's cookies never
    // go to the counter.
    std::unique_ptr<QNetworkAccessManager> manager;
};
