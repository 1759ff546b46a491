#include "service/tavosession.h"
#include "support/defaultconfig.h"
#include "support/loginstandin.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

// The session made first by another thread (the sync or push thread) still
// lives on the application's thread, and the texts those threads read stay
// whole while the application thread writes them.
class TestTavoSessionThread : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void madeOnAnotherThreadLivesOnTheApplicationThread();
    void textsReadWhileWritten();

private:
    LoginStandIn server;
};

void TestTavoSessionThread::initTestCase()
{
    QVERIFY(writeDefaultConfig(server.configEntries()));
}

void TestTavoSessionThread::madeOnAnotherThreadLivesOnTheApplicationThread()
{
    TavoSession *made = nullptr;
    QThread *first = QThread::create([&] { made = TavoSession::instance(); });
    first->start();
    QVERIFY(first->wait(60000));
    delete first;
    QVERIFY(made);
    QCOMPARE(made, TavoSession::instance());
    QCOMPARE(made->thread(), QCoreApplication::instance()->thread());
    QCOMPARE(made->cookies()->thread(), QCoreApplication::instance()->thread());
}

void TestTavoSessionThread::textsReadWhileWritten()
{
    TavoSession *session = TavoSession::instance();
    std::atomic_bool done{false};
    std::atomic_int reads{0};
    QThread *reader = QThread::create([&] {
        while (!done) {
            const QString id = session->userId();
            const QString error = session->lastError();
            if (id.size() >= 0 && error.size() >= 0)
                ++reads;
        }
    });
    reader->start();
    // Each failed login writes the error text; an empty password fails at
    // once without a request.
    for (int i = 0; i < 200; ++i)
        QVERIFY(!session->login(QStringLiteral("user%1").arg(i), QString(), false));
    QTRY_VERIFY_WITH_TIMEOUT(reads > 0, 60000);
    done = true;
    QVERIFY(reader->wait(60000));
    delete reader;
    QCOMPARE(session->lastError(), QStringLiteral("아이디 또는 비밀번호를 입력하세요."));
}

TAVO_TEST_MAIN(TestTavoSessionThread)
#include "tst_tavosession_thread.moc"
