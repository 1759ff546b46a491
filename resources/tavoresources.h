#pragma once

// The pictures of the three programs live below ":/image/res/". The library
// tavo_resources is an object library, so a program or test that links it
// directly has them registered at start; one that only reaches the images
// through a static library of its own calls this once before using them.
void initTavoResources();
