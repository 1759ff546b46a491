// Draws the pictures of the client's own windows (tray icons, toasts, the
// message and small dialogs, the wizard and the settings) into the folder
// given as the only argument. Run by hand (target tavo_draw_ui) whenever a
// picture changes; the PNG files are committed under resources/res and listed
// in resources/ui.qrc.
//
// Pictures that sit behind a label or a button carry no text: the widgets
// draw their Korean text on top. The exceptions are pictures that stand
// alone: the help bubble (layer_noti.png), a picture of its sentence; the
// title banners, which carry the product name; and the IP-security switch,
// which says what it switches.
#include "drawkit.h"

#include <QFont>
#include <QImage>
#include <QtMath>

using namespace drawkit;

namespace {

const QColor kLine(0xe1, 0xe4, 0xeb);
const QColor kBorder(0xc9, 0xcd, 0xd6);
const QColor kFace(0xfc, 0xfc, 0xfc);
const QColor kGood(0x2f, 0xb3, 0x6b);
const QColor kFailed(0xe0, 0x4b, 0x4b);
const QColor kPause(0xf0, 0xa2, 0x2e);
const QColor kGrey(0xa4, 0xa9, 0xb4);

// A cloud filling the lower part of box: three bumps on a flat base.
QPainterPath cloudPath(const QRectF &box)
{
    const qreal w = box.width();
    const qreal h = box.height();
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(QRectF(box.left() + w * 0.06, box.top() + h * 0.50, w * 0.88, h * 0.38),
                        h * 0.19, h * 0.19);
    path.addEllipse(QRectF(box.left() + w * 0.10, box.top() + h * 0.36, w * 0.38, h * 0.38));
    path.addEllipse(QRectF(box.left() + w * 0.30, box.top() + h * 0.16, w * 0.46, h * 0.50));
    path.addEllipse(QRectF(box.left() + w * 0.56, box.top() + h * 0.36, w * 0.34, h * 0.36));
    return path.simplified();
}

enum class Badge { None, Good, Failed, TransferUp, TransferDown, Pause };

// The tray icon: the cloud with a small round badge at the bottom right that
// tells the state.
Drawing trayIcon(QColor cloud, Badge badge)
{
    return [=](QPainter &p, const QRectF &r) {
        const qreal s = r.width();
        p.setPen(Qt::NoPen);
        p.setBrush(cloud);
        p.drawPath(cloudPath(QRectF(0, 0, s, s * 0.92)));
        if (badge == Badge::None)
            return;
        const QRectF disc(s * 0.46, s * 0.46, s * 0.54, s * 0.54);
        const QColor fill = badge == Badge::Good     ? kGood
                            : badge == Badge::Failed ? kFailed
                            : badge == Badge::Pause  ? kPause
                                                     : kAccent.darker(130);
        p.setPen(QPen(Qt::white, qMax(1.0, s / 16.0)));
        p.setBrush(fill);
        p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
        const QPointF c = disc.center();
        const qreal u = disc.width() / 2;
        QPen mark(Qt::white, qMax(1.4, s / 11.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(mark);
        p.setBrush(Qt::NoBrush);
        switch (badge) {
        case Badge::Good: {
            QPolygonF tick;
            tick << c + QPointF(-u * 0.45, 0) << c + QPointF(-u * 0.1, u * 0.35)
                 << c + QPointF(u * 0.45, -u * 0.35);
            p.drawPolyline(tick);
            break;
        }
        case Badge::Failed:
            p.drawLine(c + QPointF(-u * 0.35, -u * 0.35), c + QPointF(u * 0.35, u * 0.35));
            p.drawLine(c + QPointF(u * 0.35, -u * 0.35), c + QPointF(-u * 0.35, u * 0.35));
            break;
        case Badge::Pause:
            p.drawLine(c + QPointF(-u * 0.22, -u * 0.4), c + QPointF(-u * 0.22, u * 0.4));
            p.drawLine(c + QPointF(u * 0.22, -u * 0.4), c + QPointF(u * 0.22, u * 0.4));
            break;
        case Badge::TransferUp:
        case Badge::TransferDown: {
            // The two frames point the arrow up and down in turn.
            const qreal dir = badge == Badge::TransferUp ? -1 : 1;
            p.drawLine(c + QPointF(0, -dir * u * 0.45), c + QPointF(0, dir * u * 0.45));
            QPolygonF head;
            head << c + QPointF(-u * 0.35, dir * u * 0.1) << c + QPointF(0, dir * u * 0.45)
                 << c + QPointF(u * 0.35, dir * u * 0.1);
            p.drawPolyline(head);
            break;
        }
        case Badge::None:
            break;
        }
    };
}

// The programs' window icon: a white cloud on a rounded accent tile, lit from
// the top. Small sizes get a thicker cloud and less rounding so the shape
// survives 16 pixels.
void programIcon(QPainter &p, const QRectF &r)
{
    const qreal s = r.width();
    const qreal inset = s <= 16 ? 0.5 : s / 32.0;
    const QRectF tile = r.adjusted(inset, inset, -inset, -inset);
    QLinearGradient light(tile.topLeft(), tile.bottomLeft());
    light.setColorAt(0, kAccent.lighter(122));
    light.setColorAt(1, kAccent.darker(112));
    p.setPen(s <= 16 ? Qt::NoPen : QPen(kAccent.darker(135), qMax(1.0, s / 64.0)));
    p.setBrush(light);
    const qreal radius = s <= 16 ? 3 : s * 0.22;
    p.drawRoundedRect(tile, radius, radius);
    const qreal margin = s <= 16 ? s * 0.10 : s * 0.16;
    const QRectF cloudBox(margin, margin * 1.1, s - 2 * margin, s - 2 * margin);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(cloudPath(cloudBox));
}

// A light button face (the "이전", "취소", "찾아보기" kind).
Drawing lightButton(int state)
{
    switch (state) {
    case 1:
        return pill(Qt::white, QColor(0xee, 0xef, 0xf2), kBorder.darker(105));
    case 2:
        return pill(Qt::white, QColor(0xe3, 0xe8, 0xfb), kAccent);
    default:
        return pill(QColor(0xdd, 0xe0, 0xe6), QColor(0xee, 0xef, 0xf2), kQuiet);
    }
}

// The accent button face (white text on it: "저장", "다음", "확인", "동의").
Drawing accentButton(int state)
{
    switch (state) {
    case 1:
        return pill(kAccent.lighter(112), kAccent, kAccent.darker(120));
    case 2:
        return pill(kAccent.lighter(130), kAccent.lighter(110), kAccent.darker(115));
    default:
        return pill(kAccent.darker(125), kAccent.darker(110), kAccent.darker(140));
    }
}

// A light layer for the message-sized windows whose close cross is dark: a
// white face, a thin accent line along the top and a grey outline.
Drawing lightLayer()
{
    return [](QPainter &p, const QRectF &r) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(r, Qt::white);
        p.fillRect(QRectF(0, 0, r.width(), 3), kAccent);
        p.setPen(kBorder);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
    };
}

// The toast card: white, a soft outline and an accent line at the top. It is
// stretched around 30-pixel borders, so the middle must stay plain.
void alertCard(QPainter &p, const QRectF &r)
{
    p.setPen(QPen(kBorder, 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    QPainterPath top;
    top.addRoundedRect(QRectF(1, 1, r.width() - 2, 6), 3, 3);
    p.setClipRect(QRectF(0, 0, r.width(), 3));
    p.drawPath(top);
}

// A small cross centred in a square of side r.width(), for the dark close
// buttons on light layers.
Drawing centredCross(QColor colour, qreal inset)
{
    return [=](QPainter &p, const QRectF &r) {
        p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(inset, inset), QPointF(r.width() - inset, r.height() - inset));
        p.drawLine(QPointF(r.width() - inset, inset), QPointF(inset, r.height() - inset));
    };
}

void folderIcon(QPainter &p, const QRectF &r)
{
    const qreal w = r.width();
    const qreal h = r.height();
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent.darker(115));
    p.drawRoundedRect(QRectF(0.5, h * 0.12, w * 0.45, h * 0.25), 1.5, 1.5);
    p.drawRoundedRect(QRectF(0.5, h * 0.22, w - 1, h * 0.68), 1.5, 1.5);
    p.setBrush(kAccent.lighter(120));
    p.drawRoundedRect(QRectF(0.5, h * 0.36, w - 1, h * 0.54), 1.5, 1.5);
}

// One frame of the eight-step busy wheel: eight dots, the one at step
// brightest and the ones before it fading.
Drawing spinner(int step)
{
    return [step](QPainter &p, const QRectF &r) {
        const QPointF c = r.center();
        const qreal radius = r.width() / 2 - 2.2;
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 8; ++i) {
            const int age = (step - i + 8) % 8;
            QColor dot = kAccent;
            dot.setAlphaF(age == 0 ? 1.0 : qMax(0.15, 0.8 - age * 0.13));
            p.setBrush(dot);
            const qreal angle = -M_PI / 2 + i * M_PI / 4;
            const QPointF at = c + QPointF(qCos(angle), qSin(angle)) * radius;
            p.drawEllipse(at, 1.9, 1.9);
        }
    };
}

Drawing solid(QColor colour)
{
    return [colour](QPainter &p, const QRectF &r) { p.fillRect(r, colour); };
}

void dottedLine(QPainter &p, const QRectF &r)
{
    for (int x = 0; x < int(r.width()); x += 3)
        p.fillRect(QRectF(x, 0, 1, r.height()), kBorder);
}

void helpMark(QPainter &p, const QRectF &r)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kQuiet);
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    p.setBrush(Qt::white);
    const qreal cx = r.center().x();
    p.drawRect(QRectF(cx - 0.8, r.height() * 0.42, 1.6, r.height() * 0.36));
    p.drawEllipse(QPointF(cx, r.height() * 0.26), 1.0, 1.0);
}

QFont pictureFont(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("NanumGothic"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// The IP-security switch: a pill with its knob on the right and its words
// white on the accent when on, the knob on the left and the words grey when
// off.
Drawing toggle(bool on)
{
    return [on](QPainter &p, const QRectF &r) {
        const QRectF track = r.adjusted(1, 1, -1, -1);
        p.setPen(QPen(on ? kAccent.darker(115) : kBorder, 1));
        p.setBrush(on ? kAccent : QColor(0xe4, 0xe6, 0xeb));
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        const qreal d = track.height() - 4;
        const qreal x = on ? track.right() - 2 - d : track.left() + 2;
        p.setPen(QPen(on ? kAccent.darker(120) : kBorder, 1));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(x, track.top() + 2, d, d));
        const QRectF words = on ? QRectF(track.left() + 3, track.top(), x - track.left() - 4, track.height())
                                : QRectF(x + d + 1, track.top(), track.right() - x - d - 4, track.height());
        p.setFont(pictureFont(10, true));
        p.setPen(on ? QColor(Qt::white) : QColor(0x6b, 0x70, 0x7c));
        p.drawText(words, Qt::AlignCenter, QStringLiteral("IP보안"));
    };
}

// A title banner under the window's title strip: an accent wash with the
// cloud mark and the product name on the left; subtitle, when given, follows
// the name in a lighter colour.
Drawing banner(const QString &subtitle = QString())
{
    return [subtitle](QPainter &p, const QRectF &r) {
        QLinearGradient wash(r.topLeft(), r.topRight());
        wash.setColorAt(0, QColor(0xee, 0xf1, 0xfd));
        wash.setColorAt(1, Qt::white);
        p.fillRect(r, wash);
        p.fillRect(QRectF(0, r.height() - 1, r.width(), 1), kLine);
        const qreal side = r.height() - 16;
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawPath(cloudPath(QRectF(16, 8, side * 1.3, side)));

        const QFont name = pictureFont(17, true);
        const QRectF nameBox(26 + side * 1.3, 0, r.width(), r.height());
        p.setFont(name);
        p.setPen(kAccent.darker(130));
        QRectF drawn;
        p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tavo vado"), &drawn);
        if (subtitle.isEmpty())
            return;
        p.setFont(pictureFont(13, false));
        p.setPen(kQuiet);
        p.drawText(QRectF(drawn.right() + 10, 0, r.width(), r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   subtitle);
    };
}

// The box behind the finish page's two read-only fields. The fields paint
// their own white face, so the box is white too, with an outline.
void fieldPanel(QPainter &p, const QRectF &r)
{
    p.setPen(QPen(kBorder, 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

// The help bubble of the IP-security switch; the picture holds its
// sentence. It stands above the help mark with its tail on the bottom edge,
// the tip (kHelpTailTip, also known to the settings pages that place it)
// touching the mark; the tail leans right, away from the words of the line
// above the mark, which the bubble must not hide.
void helpBubble(QPainter &p, const QRectF &r)
{
    const qreal tipX = 140.5;
    const QRectF body(0.5, 0.5, r.width() - 1, 31);
    QPainterPath bubble;
    bubble.addRoundedRect(body, 4, 4);
    QPainterPath tail;
    tail.moveTo(tipX - 1, body.bottom() - 1);
    tail.lineTo(tipX, r.height() - 0.5);
    tail.lineTo(tipX + 11, body.bottom() - 1);
    tail.closeSubpath();
    bubble = bubble.united(tail);
    p.setPen(QPen(kBorder, 1));
    p.setBrush(QColor(0xff, 0xfe, 0xf4));
    p.drawPath(bubble);
    p.setFont(pictureFont(11, false));
    p.setPen(kInk);
    p.drawText(body.adjusted(8, 1, -6, -1), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("타인이 로그인 정보를 가로채어 부정하게\n사용하는 것을 방지합니다."));
}

// The tray icons and the window icon come as full-colour and as reduced
// ("_8bit", "_8_") pictures.
bool reduceColours(const QString &folder, const char *source, const char *target, int side)
{
    QImage image(QDir(folder).filePath(QString::fromLatin1(source)));
    if (image.isNull())
        return false;
    if (image.width() != side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QImage reduced = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    return reduced.save(QDir(folder).filePath(QString::fromLatin1(target)), "PNG");
}

} // namespace

int main(int argc, char *argv[])
{
    const QSize small(16, 16);
    const QSize large(32, 32);
    const int drawn = drawAll(argc, argv, {
        // Tray icons.
        {"16_good.png", small, trayIcon(kAccent, Badge::Good)},
        {"32_good.png", large, trayIcon(kAccent, Badge::Good)},
        {"16_failed.png", small, trayIcon(kAccent, Badge::Failed)},
        {"32_failed.png", large, trayIcon(kAccent, Badge::Failed)},
        {"16_transferring01.png", small, trayIcon(kAccent, Badge::TransferUp)},
        {"32_transferring01.png", large, trayIcon(kAccent, Badge::TransferUp)},
        {"16_transferring02.png", small, trayIcon(kAccent, Badge::TransferDown)},
        {"32_transferring02.png", large, trayIcon(kAccent, Badge::TransferDown)},
        {"48_transferring02.png", {48, 48}, trayIcon(kAccent, Badge::TransferDown)},
        {"16_unknown.png", small, trayIcon(kGrey, Badge::None)},
        {"32_unknown.png", large, trayIcon(kGrey, Badge::None)},
        {"16_pause.png", small, trayIcon(kGrey, Badge::Pause)},
        {"32_pause.png", large, trayIcon(kGrey, Badge::Pause)},

        // The programs' window icon in full colour; the reduced ones below.
        {"TavoCloud_32_16.png", small, programIcon},
        {"TavoCloud_32_32.png", large, programIcon},
        {"TavoCloud_32_48.png", {48, 48}, programIcon},
        {"TavoCloud_32_64.png", {64, 64}, programIcon},
        {"TavoCloud_32_256.png", {256, 256}, programIcon},

        // Window faces.
        {"bg.png", {240, 110}, lightLayer()},
        {"layer01.png", {302, 154}, lightLayer()},
        {"layer02.png", {290, 155}, lightLayer()},
        {"layer03.png", {290, 219}, lightLayer()},
        {"bg_alert.png", {339, 96}, alertCard},
        {"bg_set01_v2.png", {336, 329}, windowFace(18)},
        {"bg_set05.png", {336, 241}, windowFace(18)},
        {"bg_setting.png", {374, 337}, windowFace(29)},
        {"bg_setting02.png", {374, 451}, windowFace(29)},
        {"img_title.png", {330, 49}, banner()},
        {"img_title_v2.png", {330, 49}, banner()},
        {"img_title03.png", {541, 50}, banner(QStringLiteral("이용약관"))},
        {"wizrad3_middle_bg.png", {300, 62}, fieldPanel},
        {"layer_noti.png", {209, 56}, helpBubble},

        // Buttons.
        {"bt_a01.png", {45, 25}, accentButton(1)},
        {"bt_a02.png", {45, 25}, accentButton(2)},
        {"bt_a03.png", {45, 25}, accentButton(3)},
        {"bt_b01.png", {53, 25}, accentButton(1)},
        {"bt_b02.png", {53, 25}, accentButton(2)},
        {"bt_b03.png", {53, 25}, accentButton(3)},
        // The sign-in page's "인증하기" carries white text.
        {"bt_d01.png", {58, 20}, accentButton(1)},
        {"bt_d02.png", {58, 20}, accentButton(2)},
        {"bt_d03.png", {58, 20}, accentButton(3)},
        {"bt_f01.png", {53, 25}, lightButton(1)},
        {"bt_f02.png", {53, 25}, lightButton(2)},
        {"bt_f03.png", {53, 25}, lightButton(3)},
        {"bt_g01.png", {52, 20}, lightButton(1)},
        {"bt_g02.png", {52, 20}, lightButton(2)},
        {"bt_g03.png", {52, 20}, lightButton(3)},
        {"bt_h01.png", {55, 20}, lightButton(1)},
        {"bt_h02.png", {55, 20}, lightButton(2)},
        {"bt_h03.png", {55, 20}, lightButton(3)},
        {"bt_close01.png", {10, 10}, cross(kQuiet)},
        {"bt_close02.png", {10, 10}, cross(kAccent)},
        {"bt_close03.png", {10, 10}, cross(kInk)},
        {"ic_closeb01.png", {17, 17}, centredCross(kQuiet, 5)},
        {"ic_closeb02.png", {17, 17}, centredCross(kAccent, 5)},
        {"ic_closeb03.png", {17, 17}, centredCross(kInk, 5)},

        // Small marks.
        {"ic_folder.png", {16, 16}, folderIcon},
        {"bl_01.png", {2, 2}, solid(kQuiet)},
        {"img_bar.png", {1, 10}, solid(kBorder)},
        {"img_dot.png", {350, 1}, dottedLine},
        {"img_uncert_bar.png", {278, 1}, solid(kLine)},
        {"img_help.png", {14, 14}, helpMark},
        {"img_ip.png", {58, 20}, toggle(true)},
        {"img_ip_off.png", {58, 20}, toggle(false)},
        {"img_ani01.png", {17, 17}, spinner(0)},
        {"img_ani02.png", {17, 17}, spinner(1)},
        {"img_ani03.png", {17, 17}, spinner(2)},
        {"img_ani04.png", {17, 17}, spinner(3)},
        {"img_ani05.png", {17, 17}, spinner(4)},
        {"img_ani06.png", {17, 17}, spinner(5)},
        {"img_ani07.png", {17, 17}, spinner(6)},
        {"img_ani08.png", {17, 17}, spinner(7)},
    });
    if (drawn != 0)
        return drawn;

    // The reduced tray pictures; the second transfer frame's large one is
    // 48 pixels, drawn apart above and removed once reduced.
    const QString out = QString::fromLocal8Bit(argv[1]);
    struct Reduced { const char *source; const char *target; int side; };
    const Reduced reduced[] = {
        {"16_good.png", "16_good_8bit.png", 16},
        {"32_good.png", "32_good_8bit.png", 32},
        {"16_failed.png", "16_failed_8bit.png", 16},
        {"32_failed.png", "32_failed_8bit.png", 32},
        {"16_transferring01.png", "16_transferring01_8bit.png", 16},
        {"32_transferring01.png", "32_transferring01_8bit.png", 32},
        {"16_transferring02.png", "16_transferring02_8bit.png", 16},
        {"48_transferring02.png", "32_transferring02_8bit.png", 48},
        {"16_unknown.png", "16_unknown_8bit.png", 16},
        {"32_unknown.png", "32_unknown_8bit.png", 32},
        {"16_pause.png", "16_pause_8bit.png", 16},
        {"32_pause.png", "32_pause_8bit.png", 32},
        {"TavoCloud_32_16.png", "TavoCloud_8_16.png", 16},
        {"TavoCloud_32_32.png", "TavoCloud_8_32.png", 32},
        {"TavoCloud_32_48.png", "TavoCloud_8_48.png", 48},
    };
    int failures = 0;
    for (const Reduced &entry : reduced) {
        if (!reduceColours(out, entry.source, entry.target, entry.side)) {
            std::fprintf(stderr, "cannot write %s\n", entry.target);
            ++failures;
        }
    }
    QFile::remove(QDir(out).filePath(QStringLiteral("48_transferring02.png")));
    return failures == 0 ? 0 : 1;
}
