#pragma once

#include <QPixmap>
#include <QPushButton>

// A push button drawn from three images (normal, hover, pressed) in place of
// the style's bevel; the window frames use it for minimise and close.
class SystemButton : public QPushButton
{
    Q_OBJECT
public:
    explicit SystemButton(QWidget *parent = nullptr);

    // Loads the three images and makes the normal one current. An image that
    // cannot be loaded stays null: the button is then filled with the
    // palette's button brush.
    void setImages(const QString &normal, const QString &hover, const QString &pressed);

    bool eventFilter(QObject *watched, QEvent *event) override;

    QPixmap normalPixmap;
    QPixmap hoverPixmap;
    QPixmap pressedPixmap;
    const QPixmap *currentPixmap = &normalPixmap;

protected:
    void paintEvent(QPaintEvent *event) override;
};
