#include "crashreporter/crasharguments.h"
#include "crashreporter/reportdialog.h"
#include "resources/tavoresources.h"

#include <QApplication>
#include <QPointer>

// Started by the client's crash hook with the dump's path and the crash
// server's addresses. Log lines go to the toolkit's default output; the
// program writes no file and ends with status 0 whatever happened.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    initTavoResources();
    QApplication::setWindowIcon(tavoWindowIcon());

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const CrashArguments crash = CrashArguments::parse(arguments);

    QPointer<ReportDialog> dialog = new ReportDialog();
    if (crash.uploadAddress.isEmpty()) {
        delete dialog.data();
        return 0;
    }
    dialog->setArguments(crash);
    dialog->showDialog();
    dialog->exec();
    delete dialog.data();
    return 0;
}
