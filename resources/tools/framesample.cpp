// Shows a sample dialog in the frameless window kit and saves a screenshot of
// it to the path given as the only argument (run by scripts/shoot-frame.sh
// under a virtual X server) so that the kit's look can be checked by eye.
#include "common/baseframe.h"
#include "common/backgroundimage.h"
#include "common/imagebutton.h"
#include "resources/tavoresources.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    initTavoResources();
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavo_framesample <screenshot.png>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);

    QWidget dialog;
    dialog.resize(310, 156);
    QPalette face;
    face.setColor(QPalette::Window, QColor(0xfc, 0xfc, 0xfc));
    dialog.setPalette(face);
    dialog.setAutoFillBackground(true);

    QLabel message(&dialog);
    message.setGeometry(0, 25, 310, 42);
    message.setAlignment(Qt::AlignCenter);
    message.setText(QStringLiteral("<b><span style='color:#526fe9'>Tavo vado</span>"
                                   "<span style='color:#333333'> sample window</span></b>"
                                   "<br><span style='color:#777777'>title strip, buttons and"
                                   " background</span>"));
    QLabel bottom(&dialog);
    bottom.setGeometry(0, 105, 310, 51);
    bottom.setPixmap(QPixmap(QStringLiteral(":/image/res/img_bottom.png")));

    ImageButton ok(QStringLiteral(":/image/res/bt_c01.png"), QStringLiteral(":/image/res/bt_c02.png"),
                   QStringLiteral(":/image/res/bt_c03.png"));
    ok.setParent(&dialog);
    ok.setGeometry(84, 116, 69, 25);
    ok.setText(QStringLiteral("확인"));
    ok.setStyleSheet(QStringLiteral("font: bold 12px; color: #ffffff;"));
    ok.textX = 22;
    ok.textBottomInset = 8;
    ImageButton cancel(QStringLiteral(":/image/res/bt_e01.png"), QStringLiteral(":/image/res/bt_e02.png"),
                       QStringLiteral(":/image/res/bt_e03.png"));
    cancel.setParent(&dialog);
    cancel.setGeometry(163, 116, 45, 25);
    cancel.setText(QStringLiteral("취소"));
    cancel.setStyleSheet(QStringLiteral("font: bold 12px; color: #222222;"));
    cancel.textX = 10;
    cancel.textBottomInset = 8;

    BaseFrame frame;
    frame.titleWidth = 316;
    frame.titleHeight = 18;
    // An 18-pixel strip as the updater's: too low for a title text, which
    // starts 8 pixels down (the settings window's 29-pixel strip holds one).
    frame.flags = BaseFrame::ShowMinimize | BaseFrame::ShowClose;
    frame.contentX = 3;
    frame.buttonTop = 5;
    frame.buttonRightMargin = 6;
    setBackgroundImage(&frame, QStringLiteral(":/image/res/bg_update01.png"));
    frame.setContentWidget(&dialog);
    frame.move(40, 40);
    frame.showFrame();

    QTimer::singleShot(800, &app, [&] {
        const QRect area = frame.frameGeometry().adjusted(-20, -20, 20, 20);
        const QPixmap shot = frame.screen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                        area.height());
        frame.releaseContent();
        app.exit(shot.save(out, "PNG") ? 0 : 1);
    });
    return app.exec();
}
