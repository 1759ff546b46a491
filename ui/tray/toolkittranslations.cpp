/*
 * Loads the toolkit's own Korean catalogue from the given folder, or from the library's
 * translations folder when none is given, and installs it on the running application.
 */
#include "ui/tray/toolkittranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool loadToolkitTranslations(const QString &folder)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    // An empty folder argument means the library's translations folder.
    const QString where = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    // Owned by the application, which keeps it installed until it ends.
    auto *translator = new QTranslator(app);
    if (!translator->load(QLocale(QLocale::Korean, QLocale::SouthKorea), QStringLiteral("qtbase"),
                          QStringLiteral("_"), where)) {
        qWarning("toolkit: no Korean toolkit texts in %s; its own dialogs stay in English",
                 qUtf8Printable(where));
        // A failed load is deleted at once, so no empty translator stays parented to the
        // application.
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}
