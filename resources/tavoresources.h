#pragma once

#include <QIcon>

// The pictures of the three programs live below ":/image/res/". The library
// tavo_resources is an object library, so a program or test that links it
// directly has them registered at start; one that only reaches the images
// through a static library of its own calls this once before using them.
void initTavoResources();

// The programs' window icon, made of its eight pictures (":/image/res/
// TavoCloud_<colours>_<size>.png"), reduced colours first.
QIcon tavoWindowIcon();
