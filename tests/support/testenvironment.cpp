/*
 * Sends the XDG data, config, cache and runtime folders into one temporary folder per test
 * program, and fixes the time zone and platform unless the caller already set them. The
 * constructor records the object in a file-level pointer that instance() returns, so it must run
 * before anything reads those variables.
 */
#include "support/testenvironment.h"

#include <QDir>

#include <cstdlib>
#include <ctime>

namespace {
// Null before construction and after destruction.
TestEnvironment *current = nullptr;
}

TestEnvironment::TestEnvironment()
    : dir(std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tavotest-XXXXXX")))
{
    current = this;
    // TAVO_TEST_KEEP=1 leaves the folder (logs, databases) for a look
    // after a failure.
    if (qEnvironmentVariableIntValue("TAVO_TEST_KEEP") == 1) {
        dir->setAutoRemove(false);
        qInfo("test folder kept: %s", qPrintable(root()));
    }
    QDir().mkpath(dataHome());
    QDir().mkpath(configHome());
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root() + QStringLiteral("/cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root() + QStringLiteral("/runtime")));
    QDir().mkpath(root() + QStringLiteral("/runtime"));
    // Owner-only access, as Qt expects of an XDG runtime folder; it warns about other permissions.
    QFile::setPermissions(root() + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", "Asia/Seoul");
    // Makes the C library read the new TZ now, not the zone it may have cached.
    tzset();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

TestEnvironment::~TestEnvironment()
{
    current = nullptr;
}

TestEnvironment *TestEnvironment::instance()
{
    return current;
}

QString TestEnvironment::root() const
{
    return dir->path();
}

QString TestEnvironment::dataHome() const
{
    return root() + QStringLiteral("/data");
}

QString TestEnvironment::configHome() const
{
    return root() + QStringLiteral("/config");
}

QString TestEnvironment::appDataFolder() const
{
    const QString path = dataHome() + QStringLiteral("/Tavo/TavoCloud");
    // Created on each call, so callers can write into it at once.
    QDir().mkpath(path);
    return path;
}

QString TestEnvironment::makeFolder(const QString &name) const
{
    const QString path = root() + QStringLiteral("/cases/") + name;
    // Emptied first, so a name reused by a later case starts with no leftovers.
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}
