#include "support/passchild.h"

#include "common/utility.h"
#include "store/syncitem.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

PassChild::PassChild(SyncBench &bench, const QString &name)
    : bench(bench)
{
    rootFolder = TestEnvironment::instance()->makeFolder(name + QStringLiteral("-sync"));
    dataFolder = TestEnvironment::instance()->makeFolder(name + QStringLiteral("-data"));
    // Merged so that readAll() gathers what the child wrote to stderr as well as stdout.
    child.setProcessChannelMode(QProcess::MergedChannels);
}

QString PassChild::program()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/sync/crashchild/tavo_passchild");
}

QString PassChild::localPath(const QString &relPath) const
{
    // Trimmed and given a leading slash, so "a/b" and " /a/b" name the same path under rootFolder.
    QString path = relPath.trimmed();
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    return joinPath(rootFolder, path);
}

bool PassChild::makeLocal(const QString &description)
{
    // Entries are split on newlines or semicolons. "d/" makes a folder, "a.txt" makes a file
    // holding its own name, and "a.txt=hi" makes a file holding "hi". For example, "x/;y.txt;z= 1"
    // makes folder x, y.txt holding "y.txt", and z holding " 1", because the part after '=' is not
    // trimmed.
    QString text = description;
    text.replace(QLatin1Char('\n'), QLatin1Char(';'));
    for (const QString &part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString entry = part.trimmed();
        if (entry.isEmpty())
            continue;
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        const QString rel = equals < 0 ? entry : entry.left(equals).trimmed();
        const QString path = localPath(rel);
        // Only an entry without '=' can be a folder; "d/=x" is taken as a file path.
        if (equals < 0 && rel.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(path))
                return false;
            continue;
        }
        // The parent is made for nested files; a failure here shows up when the file is opened.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        const QByteArray content = equals < 0 ? QFileInfo(rel).fileName().toUtf8() : entry.mid(equals + 1).toUtf8();
        // The first failed open or short write stops the loop, and entries made before it stay in
        // place.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            return false;
    }
    return true;
}

bool PassChild::start(bool full)
{
    QStringList arguments{QStringLiteral("--api"),    bench.api().hostAndPort(),
                          QStringLiteral("--root"),   rootFolder,
                          QStringLiteral("--data"),   dataFolder,
                          QStringLiteral("--user"),   bench.userId(),
                          QStringLiteral("--disk"),   bench.diskId(),
                          QStringLiteral("--device"), bench.deviceId(),
                          QStringLiteral("--rootid"), bench.api().rootId()};
    if (full)
        arguments.append(QStringLiteral("--full"));
    child.start(program(), arguments);
    // Waits up to ten seconds for the process to start; false when the program is missing or
    // cannot be started.
    return child.waitForStarted(10000);
}

bool PassChild::run(int timeoutMs, bool full)
{
    if (!start(full))
        return false;
    // The stand-in answers on its own thread; this thread only waits.
    const bool finished = child.waitForFinished(timeoutMs);
    // Read before any kill, so output from a child that hung is still kept.
    lastOutput = QString::fromLocal8Bit(child.readAll());
    if (!finished) {
        // A child that ran past the timeout is killed and reaped (within five seconds), and the
        // run counts as failed whatever it printed.
        child.kill();
        child.waitForFinished(5000);
        return false;
    }
    const bool clean = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (!clean)
        lastOutput += QStringLiteral("\n[child ended: %1, exit code %2]")
                          .arg(child.exitStatus() == QProcess::NormalExit ? QStringLiteral("normal") : QStringLiteral("crashed"))
                          .arg(child.exitCode());
    return clean;
}

QStringList PassChild::localTree() const
{
    return SyncBench::localTreeOf(rootFolder);
}

bool PassChild::killedAtStep(const QString &step, bool full)
{
    // Set in this process only for the start, so the child's environment copies it. It is unset at
    // once, so later starts do not inherit it.
    qputenv("TAVO_KILL_AT_STEP", step.toUtf8());
    const bool started = start(full);
    qunsetenv("TAVO_KILL_AT_STEP");
    // Only a crash exit counts. A clean exit means the step was never reached, and a child still
    // running after two minutes gives false.
    return started && child.waitForFinished(120000) && child.exitStatus() == QProcess::CrashExit;
}
