#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class SyncBench;

// Starts the pass child (tests/sync/crashchild) as a second engine with a
// sync folder and a data folder of its own, against the bench's stand-in.
// The child runs passes until one changes nothing, then exits with 0.
class PassChild
{
public:
    PassChild(SyncBench &bench, const QString &name);

    QString root() const { return rootFolder; }
    QString localPath(const QString &relPath) const;
    bool makeLocal(const QString &description);

    // Starts the child; run() also waits for it, up to timeoutMs.
    bool start(bool full = false);
    bool run(int timeoutMs = 60000, bool full = false);
    // Starts the child told to kill itself at the engine's step ("aside:doc.txt",
    // see the child's TAVO_KILL_AT_STEP) and waits for it: true when it
    // ended there by the kill, within two minutes.
    bool killedAtStep(const QString &step, bool full = false);
    QProcess &process() { return child; }
    QString output() const { return lastOutput; }

    // The child's folder in the bench's tree form (see SyncBench::localTree).
    QStringList localTree() const;

    static QString program();

private:
    SyncBench &bench;
    QString rootFolder;
    QString dataFolder;
    QProcess child;
    QString lastOutput;
};
