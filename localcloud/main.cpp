// TavoLocalCloud: the service's servers on 127.0.0.1, for running the client
// without the service. See README.md, "Running against the local cloud".

#include "localcloud/localcloud.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>

#include <sys/stat.h>

namespace {

bool readPort(const QCommandLineParser &parser, const QString &name, quint16 &port)
{
    bool ok = false;
    const uint value = parser.value(name).toUInt(&ok);
    if (!ok || value > 65535)
        return false;
    port = quint16(value);
    return true;
}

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
    });
    parser.process(app);

    LocalCloud::Options options;
    options.dataFolder = QDir(parser.value(QStringLiteral("data"))).absolutePath();
    if (!readPort(parser, QStringLiteral("http-port"), options.httpPort)
        || !readPort(parser, QStringLiteral("push-port"), options.pushPort))
        return fail(QStringLiteral("a port is a number from 0 to 65535"), 1);
    if (parser.isSet(QStringLiteral("print-config"))) {
        std::printf("%s", qPrintable(LocalCloud::defaultConfig(options.httpPort)));
        return 0;
    }
    const QStringList accounts = parser.values(QStringLiteral("account"));
    const QStringList passwordFiles = parser.values(QStringLiteral("password-file"));
    if (passwordFiles.size() > accounts.size())
        return fail(QStringLiteral("--password-file needs --account"), 1);
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        QString password;
        if (i < passwordFiles.size()) {
            // The password comes from a file so that it never shows in the
            // process list.
            QFile file(passwordFiles.at(i));
            if (!file.open(QIODevice::ReadOnly))
                return fail(QStringLiteral("cannot read %1").arg(file.fileName()), 1);
            password = QString::fromUtf8(file.readLine()).trimmed();
            if (password.isEmpty())
                return fail(QStringLiteral("%1 holds no password").arg(file.fileName()), 1);
        }
        options.accounts.append({accounts.at(i), password});
    }

    LocalCloud cloud;
    if (!cloud.start(options))
        return fail(cloud.errorText(), cloud.exitCode());

    if (parser.isSet(QStringLiteral("write-config"))) {
        QSaveFile config(parser.value(QStringLiteral("write-config")));
        const QByteArray text = cloud.defaultConfig().toUtf8();
        if (!config.open(QIODevice::WriteOnly) || config.write(text) != text.size() || !config.commit())
            return fail(QStringLiteral("cannot write %1").arg(config.fileName()), 2);
    }

    std::printf("TavoLocalCloud: serving %s (push on 127.0.0.1:%u), data in %s\n", qPrintable(cloud.origin()),
                unsigned(cloud.pushPort()), qPrintable(options.dataFolder));
    std::fflush(stdout);
    return app.exec();
}
