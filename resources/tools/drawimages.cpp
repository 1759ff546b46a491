// Draws the program's images into the folder given as the only argument.
// Run once by hand (target tavo_drawimages) whenever a picture changes; the
// PNG files it writes are committed under resources/res.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

const QColor kAccent(0x52, 0x6f, 0xe9);
const QColor kInk(0x33, 0x33, 0x33);
const QColor kQuiet(0x8a, 0x8f, 0x9c);

using Drawing = std::function<void(QPainter &, const QRectF &)>;

bool save(const QString &folder, const QString &name, QSize size, const Drawing &draw)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    return image.save(QDir(folder).filePath(name), "PNG");
}

Drawing cross(QColor colour)
{
    return [colour](QPainter &p, const QRectF &r) {
        p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(1, 1.5), QPointF(r.width() - 1, r.height() - 1.5));
        p.drawLine(QPointF(r.width() - 1, 1.5), QPointF(1, r.height() - 1.5));
    };
}

Drawing dash(QColor colour)
{
    return [colour](QPainter &p, const QRectF &r) {
        p.fillRect(QRectF(0.5, r.height() - 2.5, r.width() - 1, 1.6), colour);
    };
}

Drawing pill(QColor top, QColor bottom, QColor border)
{
    return [=](QPainter &p, const QRectF &r) {
        QLinearGradient fill(r.topLeft(), r.bottomLeft());
        fill.setColorAt(0, top);
        fill.setColorAt(1, bottom);
        p.setPen(QPen(border, 1));
        p.setBrush(fill);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    };
}

Drawing bar(QColor fill, QColor border)
{
    return [=](QPainter &p, const QRectF &r) {
        p.setPen(QPen(border, 1));
        p.setBrush(fill);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    };
}

void notice(QPainter &p, const QRectF &r)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawEllipse(QRectF(0.5, 0, 11, 11));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(5.25, 2.2, 1.5, 4.6));
    p.drawRect(QRectF(5.25, 7.6, 1.5, 1.5));
}

void bottomStrip(QPainter &p, const QRectF &r)
{
    p.fillRect(r, QColor(0xf1, 0xf3, 0xf7));
    p.fillRect(QRectF(0, 0, r.width(), 1), QColor(0xe1, 0xe4, 0xeb));
}

// The window body: a thin outline, an accent title band as high as the
// frame's title strip, and a light face the dialog is drawn on.
Drawing windowFace(int titleHeight)
{
    return [titleHeight](QPainter &p, const QRectF &r) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(r, QColor(0xfc, 0xfc, 0xfc));
        QLinearGradient band(0, 0, 0, titleHeight);
        band.setColorAt(0, kAccent.lighter(115));
        band.setColorAt(1, kAccent);
        p.fillRect(QRectF(0, 0, r.width(), titleHeight), band);
        p.setPen(QColor(0x3d, 0x55, 0xc4));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
    };
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavo_drawimages <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    const QSize systemButton(8, 9);
    struct Entry { const char *name; QSize size; Drawing draw; };
    const Entry entries[] = {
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
        {"img_bottom.png", {310, 51}, bottomStrip},
        {"img_progress01.png", {260, 15}, bar(QColor(0xe9, 0xeb, 0xf0), QColor(0xc9, 0xcd, 0xd6))},
        {"img_progress02.png", {260, 15}, bar(kAccent, kAccent.darker(120))},
        {"bg_update01.png", {316, 177}, windowFace(18)},
        {"bg_update02.png", {316, 123}, windowFace(18)},
    };
    int failures = 0;
    for (const Entry &entry : entries) {
        if (!save(out, QString::fromLatin1(entry.name), entry.size, entry.draw)) {
            std::fprintf(stderr, "cannot write %s\n", entry.name);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
