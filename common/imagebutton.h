#pragma once

#include <QPixmap>
#include <QPushButton>

// The image-drawn push button of the dialogs: three images (normal, hover,
// pressed), the pointing hand while hovered, and its text drawn over the image
// with the baseline at (textX, image height - textBottomInset).
class ImageButton : public QPushButton
{
    Q_OBJECT
public:
    ImageButton(const QString &normal, const QString &hover, const QString &pressed,
                QWidget *parent = nullptr);

    bool eventFilter(QObject *watched, QEvent *event) override;

    // The dialogs' button look: placed on parent at geometry, with label in
    // the bold 12-pixel dialog font of textColor (a CSS colour such as "#FFFFFF").
    void place(QWidget *parent, const QString &name, const QRect &geometry,
               const QString &label, const QString &textColor);

    QPixmap normalPixmap;
    QPixmap hoverPixmap;
    QPixmap pressedPixmap;
    const QPixmap *currentPixmap = &normalPixmap;
    int textX = 0;
    int textBottomInset = 0;

protected:
    void paintEvent(QPaintEvent *event) override;
};
