/*
 * Places widgets at fixed pixel positions on the set-up pages. placeChoice, placeLabel, placeImage
 * and placeButton each go through placeWidget, which reparents, names and positions the widget,
 * and then add their own text, picture or text offsets. paragraph builds the rich text the labels
 * take, while fillBackground and setPixelFont set a widget's colours and font.
 */
#include "ui/setup/setupform.h"

#include "common/imagebutton.h"

#include <QAbstractButton>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPixmap>

namespace SetupForm {

void fillBackground(QWidget *w, const QColor &window)
{
    QPalette colours = w->palette();
    // All three groups get the same two colours, so the page keeps its shade when the window loses
    // focus or the widget is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Window, window);
        colours.setColor(group, QPalette::Base, Qt::white);
    }
    w->setPalette(colours);
    // Without auto-fill the palette's Window colour is not painted behind a child widget, and the
    // page would show its parent's background.
    w->setAutoFillBackground(true);
}

void placeWidget(QWidget *w, QWidget *page, const char *objectName, const QRect &geometry)
{
    w->setParent(page);
    w->setObjectName(QString::fromLatin1(objectName));
    w->setGeometry(geometry);
}

void placeChoice(QAbstractButton *button, QWidget *page, const char *objectName, const QRect &geometry,
                 const QString &text)
{
    placeWidget(button, page, objectName, geometry);
    button->setText(text);
}

void placeLabel(QLabel *label, QWidget *page, const char *objectName, const QRect &geometry, const QString &text)
{
    placeWidget(label, page, objectName, geometry);
    // An empty text leaves the label's text and format untouched; placeImage relies on this before
    // it sets a pixmap.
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
    // Only horizontal centring reaches the HTML; any other alignment, right included, gives a
    // paragraph with no align attribute.
    const QString align = alignment & Qt::AlignHCenter ? QStringLiteral(" align=\"center\"") : QString();
    // For example, paragraph("x", "#777777", 12, 700) yields font-size:12px, font-weight:700 and
    // color:#777777 around x.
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

void placeButton(ImageButton *button, QWidget *page, const char *objectName, const QPoint &at,
                 const QString &text, const QString &styleSheet, int textLeft, int textBottom)
{
    // The size comes from normalPixmap, so the button's picture has to be loaded before this call.
    placeWidget(button, page, objectName, QRect(at, button->normalPixmap.size()));
    button->setText(text);
    button->setStyleSheet(styleSheet);
    button->textX = textLeft;
    button->textBottomInset = textBottom;
}

} // namespace SetupForm
