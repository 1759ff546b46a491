#include "common/backgroundimage.h"

#include <QImage>
#include <QPalette>
#include <QWidget>

void setBackgroundImage(QWidget *w, const QString &imagePath)
{
    const QImage image(imagePath);
    w->resize(image.width(), image.height());
    QPalette palette;
    palette.setBrush(w->backgroundRole(), QBrush(image));
    w->setPalette(palette);
    // A child widget paints its palette background only when asked to; the
    // dialogs put their pictures on widgets that live inside a frame.
    w->setAutoFillBackground(true);
}
