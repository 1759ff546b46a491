// Draws the window kit's images into the folder given as the only argument.
// Run once by hand (target tavo_drawimages) whenever a picture changes; the
// PNG files it writes are committed under resources/res.
#include "drawkit.h"

using namespace drawkit;

int main(int argc, char *argv[])
{
    const QSize systemButton(8, 9);
    return drawAll(argc, argv, {
        {"ic_close01.png", systemButton, cross(Qt::white)},
        {"ic_close02.png", systemButton, cross(QColor(0xff, 0xe0, 0x7a))},
        {"ic_close03.png", systemButton, cross(kInk)},
        {"ic_down01.png", systemButton, dash(Qt::white)},
        {"ic_down02.png", systemButton, dash(QColor(0xff, 0xe0, 0x7a))},
        {"ic_down03.png", systemButton, dash(kInk)},
        {"bt_c01.png", {69, 25}, pill(kAccent.lighter(112), kAccent, kAccent.darker(120))},
        {"bt_c02.png", {69, 25}, pill(kAccent.lighter(130), kAccent.lighter(110), kAccent.darker(115))},
        {"bt_c03.png", {69, 25}, pill(kAccent.darker(125), kAccent.darker(110), kAccent.darker(140))},
        {"bt_e01.png", {45, 25}, pill(Qt::white, QColor(0xee, 0xef, 0xf2), QColor(0xc4, 0xc8, 0xd2))},
        {"bt_e02.png", {45, 25}, pill(Qt::white, QColor(0xe3, 0xe8, 0xfb), kAccent)},
        {"bt_e03.png", {45, 25}, pill(QColor(0xdd, 0xe0, 0xe6), QColor(0xee, 0xef, 0xf2), kQuiet)},
        {"img_noti.png", {12, 11}, notice},
        {"img_bottom.png", {330, 51}, bottomStrip},
        {"img_progress01.png", {260, 15}, bar(QColor(0xe9, 0xeb, 0xf0), QColor(0xc9, 0xcd, 0xd6))},
        {"img_progress02.png", {260, 15}, bar(kAccent, kAccent.darker(120))},
        {"bg_update01.png", {316, 177}, windowFace(18)},
        {"bg_update02.png", {316, 123}, windowFace(18)},
    });
}
