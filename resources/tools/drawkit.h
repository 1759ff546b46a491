#pragma once

// Drawing helpers shared by the image generators under resources/tools/.
// Each generator (tavo_drawimages for the window kit, tavo_draw_<area> for
// the pictures of one area) writes its PNG files into the folder given as
// its only argument; the files are committed and listed in a .qrc file.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>
#include <initializer_list>

namespace drawkit {


inline const QColor kAccent(0x52, 0x6f, 0xe9);
inline const QColor kInk(0x33, 0x33, 0x33);
inline const QColor kQuiet(0x8a, 0x8f, 0x9c);

using Drawing = std::function<void(QPainter &, const QRectF &)>;

inline bool save(const QString &folder, const QString &name, QSize size, const Drawing &draw)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    return image.save(QDir(folder).filePath(name), "PNG");
}

inline Drawing cross(QColor colour)
{
    return [colour](QPainter &p, const QRectF &r) {
        p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(1, 1.5), QPointF(r.width() - 1, r.height() - 1.5));
        p.drawLine(QPointF(r.width() - 1, 1.5), QPointF(1, r.height() - 1.5));
    };
}

inline Drawing dash(QColor colour)
{
    return [colour](QPainter &p, const QRectF &r) {
        p.fillRect(QRectF(0.5, r.height() - 2.5, r.width() - 1, 1.6), colour);
    };
}

inline Drawing pill(QColor top, QColor bottom, QColor border)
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

inline Drawing bar(QColor fill, QColor border)
{
    return [=](QPainter &p, const QRectF &r) {
        p.setPen(QPen(border, 1));
        p.setBrush(fill);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    };
}

inline void notice(QPainter &p, const QRectF &r)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawEllipse(QRectF(0.5, 0, 11, 11));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(5.25, 2.2, 1.5, 4.6));
    p.drawRect(QRectF(5.25, 7.6, 1.5, 1.5));
}

inline void bottomStrip(QPainter &p, const QRectF &r)
{
    p.fillRect(r, QColor(0xf1, 0xf3, 0xf7));
    p.fillRect(QRectF(0, 0, r.width(), 1), QColor(0xe1, 0xe4, 0xeb));
}

// The window body: a thin outline, an accent title band as high as the
// frame's title strip, and a light face the dialog is drawn on.
inline Drawing windowFace(int titleHeight)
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


struct Entry
{
    const char *name;
    QSize size;
    Drawing draw;
};

// The body of every generator's main(): draws each entry into the folder
// named by the only argument.
inline int drawAll(int argc, char *argv[], std::initializer_list<Entry> entries)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    int failures = 0;
    for (const Entry &entry : entries) {
        if (!save(out, QString::fromLatin1(entry.name), entry.size, entry.draw)) {
            std::fprintf(stderr, "cannot write %s\n", entry.name);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

} // namespace drawkit
