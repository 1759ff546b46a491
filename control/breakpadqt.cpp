/*
 * Keeps everything the crash reporter's command line needs in static buffers, so the crash handler
 * can build it without allocating. The setters run before any crash and resolve and size-check
 * texts into those buffers. onCrash is registered with the platform handler when instance() first
 * builds the object. At a crash it formats the address, code and dump file into further buffers
 * and starts the reporter with a fixed argument vector. reporterArguments builds the same list as
 * QStrings from the same buffers.
 */
#include "control/breakpadqt.h"

#include "platform/crashhandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace {

// Holds 1023 text bytes plus the terminating NUL.
constexpr std::size_t kTextBuffer = BreakpadQt::kMaxTextBytes + 1;

// Filled by the setters, read by the crash.
char reporterBuffer[kTextBuffer];
char nameBuffer[kTextBuffer];
char versionBuffer[kTextBuffer];
char checkBuffer[kTextBuffer];
char uploadBuffer[kTextBuffer];
// Filled at the crash.
char addressBuffer[32];
char codeBuffer[32];
char dumpFileBuffer[platform::kMaxDumpFolderBytes + 128];
char errorBuffer[512];

// These are writable arrays because the argument vector holds char pointers, not const ones.
char switchV[] = "/V";
char switchA[] = "/A";
char switchE[] = "/E";
char switchD[] = "/D";
char switchC[] = "/C";
char switchS[] = "/S";
char switchN[] = "/N";

const char kFailureText[] = "알 수 없는 오류가 발생하여 프로그램을 종료 합니다.\n\nLast Error : ";

bool keep(char *buffer, const QString &text, const char *what)
{
    const QByteArray bytes = text.toUtf8();
    // A NUL inside the text would end the argument early, so it is refused like an oversized text;
    // a refused text leaves the buffer as it was.
    if (bytes.size() > BreakpadQt::kMaxTextBytes || bytes.contains('\0')) {
        qWarning("BreakpadQt: %s is too long, kept the previous one", what);
        return false;
    }
    std::memcpy(buffer, bytes.constData(), std::size_t(bytes.size()));
    buffer[bytes.size()] = '\0';
    return true;
}

QString resolve(const QString &path, const char *logFormat)
{
    if (!QDir::isRelativePath(path))
        return path;
    // A relative "dumps" becomes "<program folder>/dumps", cleaned of "." and ".." parts.
    const QString resolved = QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') + path);
    qDebug(logFormat, path.toUtf8().constData(), resolved.toUtf8().constData());
    return resolved;
}

} // namespace

BreakpadQt *BreakpadQt::instance()
{
    // Built once on the first call, thread-safely by C++ rules; its destructor at program exit
    // removes the handler again.
    static BreakpadQt hook;
    return &hook;
}

BreakpadQt::BreakpadQt()
{
    platform::installCrashHandler(&BreakpadQt::onCrash);
}

BreakpadQt::~BreakpadQt()
{
    platform::removeCrashHandler();
}

void BreakpadQt::setDumpPath(const QString &path)
{
    const QString folder = resolve(path, "BreakpadQt: setDumpPath: %s -> %s");
    QDir().mkpath(folder);
    // A folder that could not be made stays the dump folder: the dump then
    // fails and the reporter is started all the same.
    if (!platform::setCrashDumpFolder(QFile::encodeName(folder)))
        qWarning("BreakpadQt: dump path is too long, kept the previous one");
}

void BreakpadQt::setReporter(const QString &path)
{
    keep(reporterBuffer, QDir::toNativeSeparators(resolve(path, "BreakpadQt: setReporter: %s -> %s")),
         "reporter path");
}

void BreakpadQt::setProductName(const QString &name)
{
    keep(nameBuffer, name, "product name");
}

void BreakpadQt::setProductVersion(const QString &version)
{
    keep(versionBuffer, version, "product version");
}

void BreakpadQt::setServerUrl(const QString &origin)
{
    QString base = origin;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    keep(checkBuffer, base + QStringLiteral("/analyze/CheckServerState.do"), "check address");
    keep(uploadBuffer, base + QStringLiteral("/analyze/CrashdumpFileUpload.do"), "upload address");
}

QString BreakpadQt::dumpPath() const
{
    return QFile::decodeName(platform::crashDumpFolder());
}

QString BreakpadQt::dumpId() const
{
    return QString::fromLatin1(platform::crashDumpId());
}

QString BreakpadQt::reporterPath() const
{
    return QString::fromUtf8(reporterBuffer);
}

QStringList BreakpadQt::reporterArguments(const QString &address, const QString &code) const
{
    return {QStringLiteral("/V"), QString::fromUtf8(versionBuffer),
            QStringLiteral("/A"), address,
            QStringLiteral("/E"), code,
            QStringLiteral("/D"), dumpPath() + QStringLiteral("//") + dumpId() + QStringLiteral(".dmp"),
            QStringLiteral("/C"), QString::fromUtf8(checkBuffer),
            QStringLiteral("/S"), QString::fromUtf8(uploadBuffer),
            QStringLiteral("/N"), QString::fromUtf8(nameBuffer)};
}

// Runs inside the signal handler: fixed buffers and system calls only.
bool BreakpadQt::onCrash(const platform::CrashReport &report)
{
    platform::formatHex(addressBuffer, sizeof addressBuffer, report.instructionAddress);
    platform::formatHex(codeBuffer, sizeof codeBuffer, report.exceptionCode);
    // The buffer is rebuilt from empty on each crash, from the report's own folder and id.
    dumpFileBuffer[0] = '\0';
    platform::appendText(dumpFileBuffer, sizeof dumpFileBuffer, report.dumpFolder);
    platform::appendText(dumpFileBuffer, sizeof dumpFileBuffer, "//");
    platform::appendText(dumpFileBuffer, sizeof dumpFileBuffer, report.dumpId);
    platform::appendText(dumpFileBuffer, sizeof dumpFileBuffer, ".dmp");

    char *const argv[] = {reporterBuffer,
                          switchV, versionBuffer,
                          switchA, addressBuffer,
                          switchE, codeBuffer,
                          switchD, dumpFileBuffer,
                          switchC, checkBuffer,
                          switchS, uploadBuffer,
                          switchN, nameBuffer,
                          nullptr};
    // An empty reporter path skips the start and reports error 2 instead.
    const int error = reporterBuffer[0] != '\0'
                          ? platform::startProcessFromSignalHandler(reporterBuffer, argv)
                          : 2;   // no reporter: "file not found"
    // Returns true when the reporter started; false lets the crash take its course after the
    // message below.
    if (error == 0)
        return true;
    // No toolkit window can be shown from a crashed process.
    char number[24];
    platform::formatDecimal(number, sizeof number, error);
    errorBuffer[0] = '\0';
    platform::appendText(errorBuffer, sizeof errorBuffer, "Tavo vado: ");
    platform::appendText(errorBuffer, sizeof errorBuffer, kFailureText);
    platform::appendText(errorBuffer, sizeof errorBuffer, number);
    platform::appendText(errorBuffer, sizeof errorBuffer, "\n");
    platform::writeToStandardError(errorBuffer);
    return false;
}
