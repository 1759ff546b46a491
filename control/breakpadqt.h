#pragma once

#include <QString>
#include <QStringList>

namespace platform {
struct CrashReport;
}

// The client's crash hook: installs the platform's crash handler
// (platform/crashhandler.h) and, when the client crashes, starts the crash
// reporter with the dump's path and the crash's particulars as its argument
// list (no shell, no quoting):
//     /V version /A address /E code /D "<dump folder>//<id>.dmp"
//     /C <check address> /S <upload address> /N name
// The address is where the crash happened and the code the Windows-style
// exception code of the signal, both in lower-case hexadecimal without
// leading zeros. Everything the crash needs is kept in fixed buffers by the
// setters; a text that does not fit is refused (logged) and the previous
// value stays. When the reporter cannot be started, the failure and the
// system's error number go to standard error and the crash takes its course.
//
// One object per process, made on first use; set it up on the GUI thread
// before other threads start.
class BreakpadQt
{
public:
    static constexpr int kMaxTextBytes = 1023;

    static BreakpadQt *instance();

    // A relative path is taken below the program's folder (logged). The
    // folder is made when missing.
    void setDumpPath(const QString &path);
    void setReporter(const QString &path);
    void setProductName(const QString &name);
    void setProductVersion(const QString &version);
    // The crash-report server's origin ("http://host:8082"): the check and
    // upload addresses are made from it.
    void setServerUrl(const QString &origin);

    QString dumpPath() const;
    QString dumpId() const;
    QString reporterPath() const;
    // The reporter's arguments for a crash at address with code, as the
    // crash builds them.
    QStringList reporterArguments(const QString &address, const QString &code) const;

private:
    BreakpadQt();
    ~BreakpadQt();
    BreakpadQt(const BreakpadQt &) = delete;
    BreakpadQt &operator=(const BreakpadQt &) = delete;

    static bool onCrash(const platform::CrashReport &report);
};
