#include "ui/setup/syncwizardform.h"

#include "common/imagebutton.h"

#include <QDialog>
#include <QLabel>
#include <QPalette>

namespace SyncWizardForm {

void setupPage(QDialog *page, const char *objectName)
{
    page->setObjectName(QString::fromLatin1(objectName));
    page->resize(330, 308);
    QPalette white = page->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        white.setColor(group, QPalette::Window, Qt::white);
        white.setColor(group, QPalette::Base, Qt::white);
    }
    page->setPalette(white);
    page->setAutoFillBackground(true);
    page->setStyleSheet(QStringLiteral("font: 12px \"돋움\";"));
    page->setWindowTitle(QStringLiteral("Tavo vado"));
    page->setWindowFlags(page->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setPixelFont(page, 12, -1);
}

void placeLabel(QLabel *label, QWidget *page, const char *objectName, const QRect &geometry, const QString &text)
{
    label->setParent(page);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setGeometry(geometry);
    if (!text.isEmpty()) {
        label->setTextFormat(Qt::RichText);
        label->setText(text);
    }
}

void placeImage(QLabel *label, QWidget *page, const char *objectName, const QRect &geometry,
                const QString &imagePath)
{
    placeLabel(label, page, objectName, geometry);
    label->setPixmap(QPixmap(imagePath));
}

QString paragraph(const QString &text, const QString &color, int pixelSize, int weight, Qt::Alignment alignment)
{
    const QString align = alignment & Qt::AlignHCenter ? QStringLiteral(" align=\"center\"") : QString();
    return QStringLiteral("<html><head/><body style=\" font-family:'돋움'; font-size:%1px;\"><p%2 style=\" "
                          "margin:0px;\"><span style=\" font-weight:%3; color:%4;\">%5</span></p></body></html>")
        .arg(QString::number(pixelSize), align, QString::number(weight), color, text);
}

void setPixelFont(QWidget *w, int pixelSize, qreal spacing)
{
    QFont font = w->font();
    font.setFamily(QStringLiteral("돋움"));
    font.setPixelSize(pixelSize);
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    w->setFont(font);
}

QString fieldStyle()
{
    return QStringLiteral(
        "font-family:'돋움'; font-size:11px; font-weight:400; font-style:normal; color:#777777;");
}

void placeButton(ImageButton *button, QWidget *page, const char *objectName, const QPoint &at,
                 const QString &text, const QString &styleSheet, int textLeft, int textBottom)
{
    button->setParent(page);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setGeometry(QRect(at, button->normalPixmap.size()));
    button->setText(text);
    button->setStyleSheet(styleSheet);
    button->textX = textLeft;
    button->textBottomInset = textBottom;
}

} // namespace SyncWizardForm
