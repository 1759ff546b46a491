#pragma once

#include <QString>

class QWidget;

// Gives w the picture at imagePath as its background (the brush of its
// background role in every colour group of a fresh palette) and the picture's
// size. A picture that cannot be loaded sizes the widget to zero.
void setBackgroundImage(QWidget *w, const QString &imagePath);
