#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <Qt>

class ImageButton;
class QAbstractButton;
class QColor;
class QLabel;
class QWidget;

// Building blocks of the set-up windows' forms, shared by the wizard's pages
// and the settings dialogs: widgets placed at fixed positions in 돋움.
namespace SetupForm {

// Fills w's background with window and its input fields with white, in
// every colour group.
void fillBackground(QWidget *w, const QColor &window);
// Any widget on page at geometry.
void placeWidget(QWidget *w, QWidget *page, const char *objectName, const QRect &geometry);
// A check box or radio button on page at geometry, with its text.
void placeChoice(QAbstractButton *button, QWidget *page, const char *objectName, const QRect &geometry,
                 const QString &text);
// A label on page at geometry; rich text when text is not empty.
void placeLabel(QLabel *label, QWidget *page, const char *objectName, const QRect &geometry,
                const QString &text = QString());
// A label showing the picture at imagePath.
void placeImage(QLabel *label, QWidget *page, const char *objectName, const QRect &geometry,
                const QString &imagePath);
// One paragraph in 돋움 at pixelSize, colour "#rrggbb" and weight; text is
// inserted as it is.
QString paragraph(const QString &text, const QString &color, int pixelSize, int weight = 400,
                  Qt::Alignment alignment = Qt::AlignLeft);
// Family 돋움, pixel size and absolute letter spacing of w's font.
void setPixelFont(QWidget *w, int pixelSize, qreal spacing);
// An image button on page at its normal picture's size.
void placeButton(ImageButton *button, QWidget *page, const char *objectName, const QPoint &at,
                 const QString &text, const QString &styleSheet, int textLeft, int textBottom);

} // namespace SetupForm
