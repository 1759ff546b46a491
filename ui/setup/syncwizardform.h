#pragma once

#include <QPoint>
#include <QRect>
#include <Qt>
#include <QString>

class QDialog;
class QLabel;
class QLineEdit;
class QWidget;
class ImageButton;

// The look the wizard's pages share.
namespace SyncWizardForm {

// Object name, size 330 x 308, the 12-pixel dialog font, white background,
// title "Tavo vado", no context-help button.
void setupPage(QDialog *page, const char *objectName);
// A label on page at geometry; rich text when text is not empty.
void placeLabel(QLabel *label, QWidget *page, const char *objectName, const QRect &geometry,
                const QString &text = QString());
// A label showing the picture at imagePath.
void placeImage(QLabel *label, QWidget *page, const char *objectName, const QRect &geometry,
                const QString &imagePath);
// One paragraph in the page font at pixelSize, colour "#rrggbb", bold when
// weight is above 400; text is inserted as it is.
QString paragraph(const QString &text, const QString &color, int pixelSize, int weight = 400,
                  Qt::Alignment alignment = Qt::AlignLeft);
// Pixel size and absolute letter spacing of w's font.
void setPixelFont(QWidget *w, int pixelSize, qreal spacing);
// The style of the pages' input fields.
QString fieldStyle();
// An image button on page at its normal picture's size.
void placeButton(ImageButton *button, QWidget *page, const char *objectName, const QPoint &at,
                 const QString &text, const QString &styleSheet, int textLeft, int textBottom);

} // namespace SyncWizardForm
