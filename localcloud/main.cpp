// TavoLocalCloud: the service's servers on 127.0.0.1, for running the client
// without the service. See README.md, "Running against the local cloud".

#include "localcloud/localcloud.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The signal handler only writes the signal's number here; the event loop
// reads it and stops the cloud outside the handler.
int signalPipe[2] = {-1, -1};

// Runs inside the signal handler, so it only writes the signal's number, cut to one byte, to the
// write end of the pair. Its result is dropped because the handler has nothing else it could do
// about a failed write.
void onStopSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// The handler writes to signalPipe[1] and the event loop reads signalPipe[0]. SIGTERM and SIGINT
// share the handler, and SA_RESTART lets system calls that the signal interrupts resume instead of
// failing with EINTR. The call returns false when the pair or either handler cannot be set up.
bool catchStopSignals()
{
    // SOCK_CLOEXEC keeps both ends out of any program this process starts.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

// (--account, --password-file) as the command line pairs them: a file
// belongs to the --account right before it. Empty file: none given.
bool pairAccounts(const QStringList &arguments, QList<QPair<QString, QString>> *pairs, QString *problem)
{
    // Starts true so that the first --account is allowed. It turns false at each --account and
    // back to true at that account's --password-file. For example, "--account a --account b" stops
    // at b because a has no file yet. An --account left without a file at the end is accepted and
    // keeps an empty file name.
    bool fileGiven = true;
    // Index 0 is the program's name, so the scan starts at 1.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // Everything after "--" is a positional argument, not an option.
        if (argument == QLatin1String("--"))
            break;
        for (const QString &name : {QStringLiteral("account"), QStringLiteral("password-file")}) {
            QString value;
            const QString flag = QStringLiteral("--") + name;
            // The spaced form takes the next argument as the value and skips past it, so that
            // value is never read again as a flag.
            if (argument == flag && i + 1 < arguments.size())
                value = arguments.at(++i);
            else if (argument.startsWith(flag + QLatin1Char('=')))
                value = argument.mid(flag.size() + 1);
            else
                continue;
            if (name == QLatin1String("account")) {
                if (!fileGiven) {
                    *problem = QStringLiteral("--account %1 needs its --password-file before the next --account")
                                   .arg(pairs->last().first);
                    return false;
                }
                pairs->append({value, QString()});
                fileGiven = false;
            } else {
                if (pairs->isEmpty() || fileGiven) {
                    *problem = QStringLiteral("--password-file %1 follows no --account of its own").arg(value);
                    return false;
                }
                pairs->last().second = value;
                fileGiven = true;
            }
            // A matched argument is not tested against the other option name.
            break;
        }
    }
    return true;
}

// Values above 65535 are refused so that the quint16 cast cannot wrap; 70000, for example, would
// otherwise become port 4464.
bool readPort(const QCommandLineParser &parser, const QString &name, quint16 &port)
{
    bool ok = false;
    const uint value = parser.value(name).toUInt(&ok);
    if (!ok || value > 65535)
        return false;
    port = quint16(value);
    return true;
}

// Returns code so that main can end with "return fail(...)".
int fail(const QString &text, int code)
{
    std::fprintf(stderr, "TavoLocalCloud: %s\n", qPrintable(text));
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    // Whatever the program makes is for its owner only.
    ::umask(077);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TavoLocalCloud"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The sync API, file, login, web and push servers of the Tavo service on 127.0.0.1, "
        "keeping their data in a folder."));
    parser.addHelpOption();
    const QString defaultData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                + QStringLiteral("/TavoLocalCloud");
    parser.addOptions({
        {QStringLiteral("data"), QStringLiteral("Data folder (default %1).").arg(defaultData),
         QStringLiteral("folder"), defaultData},
        {QStringLiteral("http-port"),
         QStringLiteral("Port of the sync API, file, login and web servers (0: any free one)."),
         QStringLiteral("port"), QStringLiteral("47880")},
        {QStringLiteral("push-port"), QStringLiteral("Port of the push server (0: any free one)."),
         QStringLiteral("port"), QStringLiteral("47881")},
        {QStringLiteral("account"),
         QStringLiteral("Account id to add or update; repeat it, each with its --password-file, for more."),
         QStringLiteral("id")},
        {QStringLiteral("password-file"),
         QStringLiteral("File whose first line is the password of the --account before it."), QStringLiteral("file")},
        {QStringLiteral("write-config"),
         QStringLiteral("Write the client's default.cfg for this cloud to this file."), QStringLiteral("file")},
        {QStringLiteral("print-config"),
         QStringLiteral("Print the client's default.cfg for a cloud on --http-port and exit.")},
        {QStringLiteral("head-time"),
         QStringLiteral("Milliseconds a request head may take from its first byte to its end; a slower one is "
                        "cut (default %1).").arg(HttpServer::Limits().headMs),
         QStringLiteral("ms"), QString::number(HttpServer::Limits().headMs)},
        {QStringLiteral("store-wait"),
         QStringLiteral("Milliseconds a change waits while another program holds state.db's write lock; then "
                        "it is refused and undone (default %1).").arg(LocalCloud::Options().storeWaitMs),
         QStringLiteral("ms"), QString::number(LocalCloud::Options().storeWaitMs)},
    });
    // This call handles --help and bad options itself, ending the program before any code below
    // runs.
    parser.process(app);

    LocalCloud::Options options;
    // A relative --data is resolved once here, against the working directory at start.
    options.dataFolder = QDir(parser.value(QStringLiteral("data"))).absolutePath();
    if (!readPort(parser, QStringLiteral("http-port"), options.httpPort)
        || !readPort(parser, QStringLiteral("push-port"), options.pushPort))
        return fail(QStringLiteral("a port is a number from 0 to 65535"), 1);
    bool headOk = false;
    bool waitOk = false;
    options.limits.headMs = parser.value(QStringLiteral("head-time")).toInt(&headOk);
    options.storeWaitMs = parser.value(QStringLiteral("store-wait")).toInt(&waitOk);
    // A head time must be at least 1 ms. A store wait of 0 means a change is refused at once while
    // another program holds the lock.
    if (!headOk || !waitOk || options.limits.headMs <= 0 || options.storeWaitMs < 0)
        return fail(QStringLiteral("--head-time is a number of milliseconds above 0, --store-wait one from 0"), 1);
    // This is handled before the password files are read and before the cloud starts, so it needs
    // no accounts and opens no port; it uses --http-port as given.
    if (parser.isSet(QStringLiteral("print-config"))) {
        std::printf("%s", qPrintable(LocalCloud::defaultConfig(options.httpPort)));
        return 0;
    }
    QList<QPair<QString, QString>> accounts;
    QString problem;
    // The raw argument list is scanned again because the parser keeps each option's values but not
    // their order relative to one another, and pairing each file with its account needs that
    // order.
    if (!pairAccounts(QCoreApplication::arguments(), &accounts, &problem))
        return fail(problem, 1);
    for (const auto &[account, passwordFile] : std::as_const(accounts)) {
        QString password;
        if (!passwordFile.isEmpty()) {
            // The password comes from a file so that it never shows in the
            // process list.
            QFile file(passwordFile);
            if (!file.open(QIODevice::ReadOnly))
                return fail(QStringLiteral("cannot read %1").arg(file.fileName()), 1);
            // Only the first line counts. Trimming drops the line break, so a password cannot
            // begin or end with spaces.
            password = QString::fromUtf8(file.readLine()).trimmed();
            if (password.isEmpty())
                return fail(QStringLiteral("%1 holds no password").arg(file.fileName()), 1);
        }
        options.accounts.append({account, password});
    }

    // The handlers are set before start. A signal that arrives before the notifier exists leaves
    // its byte waiting in the pair, and that byte is read once the event loop runs.
    if (!catchStopSignals())
        return fail(QStringLiteral("cannot catch the stop signals"), 1);
    LocalCloud cloud;
    if (!cloud.start(options))
        return fail(cloud.errorText(), cloud.exitCode());
    QSocketNotifier stopNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&cloud, &stopNotifier] {
        char number = 0;
        if (::read(signalPipe[0], &number, 1) != 1)
            return;
        // Turning the notifier off makes a second signal leave its byte unread instead of calling
        // stop again.
        stopNotifier.setEnabled(false);
        cloud.stop();
        std::printf("TavoLocalCloud: stopped on %s; every acknowledged change is saved\n",
                    number == SIGINT ? "SIGINT" : "SIGTERM");
        std::fflush(stdout);
        // This makes app.exec() return 0.
        QCoreApplication::exit(0);
    });

    // The config comes from the started cloud, not from --http-port as --print-config does. A
    // write failure exits with 2, which sets it apart from the option errors' 1.
    if (parser.isSet(QStringLiteral("write-config"))) {
        QSaveFile config(parser.value(QStringLiteral("write-config")));
        const QByteArray text = cloud.defaultConfig().toUtf8();
        // QSaveFile writes to a temporary file and commit() moves it into place, so the target
        // holds either its old content or the whole new text. A short write also counts as
        // failure.
        if (!config.open(QIODevice::WriteOnly) || config.write(text) != text.size() || !config.commit())
            return fail(QStringLiteral("cannot write %1").arg(config.fileName()), 2);
    }

    // stdout may be a pipe and so fully buffered; flushing lets a watcher see this line at once.
    std::printf("TavoLocalCloud: serving %s (push on 127.0.0.1:%u), data in %s\n", qPrintable(cloud.origin()),
                unsigned(cloud.pushPort()), qPrintable(options.dataFolder));
    std::fflush(stdout);
    return app.exec();
}
