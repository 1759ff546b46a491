#pragma once

#include <QApplication>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Gives one test program a private world: its own XDG data and config homes
// in a temporary folder, a pinned time zone and the offscreen platform. It
// must exist before the application object and before any process-wide
// object fixes its paths, so TAVO_TEST_MAIN builds it first.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();

    static TestEnvironment *instance();

    QString root() const;          // the temporary folder holding everything
    QString dataHome() const;      // $XDG_DATA_HOME
    QString configHome() const;    // $XDG_CONFIG_HOME
    QString appDataFolder() const; // $XDG_DATA_HOME/Tavo/TavoCloud (created)

    // A fresh empty folder below root() for one test case.
    QString makeFolder(const QString &name) const;

private:
    std::unique_ptr<QTemporaryDir> dir;
};

// Use in place of QTEST_MAIN in every test program.
#define TAVO_TEST_MAIN(TestObject)                          \
    int main(int argc, char *argv[])                        \
    {                                                       \
        TestEnvironment environment;                        \
        QApplication app(argc, argv);                       \
        TestObject test;                                    \
        QTEST_SET_MAIN_SOURCE_PATH                          \
        return QTest::qExec(&test, argc, argv);             \
    }
