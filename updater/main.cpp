#include "updater/updatedialog.h"
#include "updater/updaterarguments.h"
#include "resources/tavoresources.h"

#include <QApplication>
#include <QPointer>

#include <cstdio>

namespace {

// The updater keeps no log file: every message, debug lines included, goes
// to standard error.
void writeToStandardError(QtMsgType, const QMessageLogContext &, const QString &message)
{
    const QByteArray text = message.toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(writeToStandardError);
    QApplication app(argc, argv);
    initTavoResources();
    QApplication::setWindowIcon(tavoWindowIcon());

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const UpdaterArguments given = parseUpdaterArguments(arguments);
    if (given.url.isEmpty())
        return 0;

    QPointer<UpdateDialog> dialog = new UpdateDialog();
    dialog->setInstallerUrl(QUrl(given.url));
    dialog->setSignatureText(given.signature);
    dialog->showDialog();
    dialog->exec();
    delete dialog.data();
    // Every way out, a finished update included, ends with status 0.
    return 0;
}
