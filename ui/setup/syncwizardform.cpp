/*
 * Holds the settings every wizard page applies to itself and the style string its fields share, so
 * all pages match.
 */
#include "ui/setup/syncwizardform.h"

#include <QDialog>
#include <QPalette>

namespace SyncWizardForm {

void setupPage(QDialog *page, const char *objectName)
{
    page->setObjectName(QString::fromLatin1(objectName));
    page->resize(330, 308);
    SetupForm::fillBackground(page, Qt::white);
    page->setStyleSheet(QStringLiteral("font: 12px \"돋움\";"));
    page->setWindowTitle(QStringLiteral("Tavo vado"));
    // Masking out the hint removes the title bar's help button and keeps the other flags.
    page->setWindowFlags(page->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setPixelFont(page, 12, -1);
}

QString fieldStyle()
{
    return QStringLiteral(
        "font-family:'돋움'; font-size:11px; font-weight:400; font-style:normal; color:#777777;");
}

} // namespace SyncWizardForm
