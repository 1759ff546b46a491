// Pictures of the updater's window: the offer, and the download under way
// (against a stand-in that never sends the installer). Checked and written
// by WindowShots (scripts/shoot-all.sh runs this under a virtual X server).
#include "support/httpstandin.h"
#include "support/testenvironment.h"
#include "support/windowshots.h"
#include "resources/tavoresources.h"
#include "updater/updatedialog.h"

#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace {

// The updater's window without its two ways out of the program.
class QuietUpdateDialog : public UpdateDialog
{
protected:
    void showMessage(const QString &) override {}
    void endApplication() override {}
};

} // namespace

class TestUpdaterShots : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void offerAndDownload();
    void windowIcon();
};

void TestUpdaterShots::offerAndDownload()
{
    HttpStandIn server;
    server.on("GET", QStringLiteral("/TavoCloudSetup.run"), StandInReply::stalled());
    QPointer<QuietUpdateDialog> dialog = new QuietUpdateDialog();
    dialog->setInstallerUrl(server.url(QStringLiteral("/TavoCloudSetup.run")));
    dialog->showDialog();
    TAVO_SHOT(dialog->parentWidget(), QStringLiteral("updater-offer"));

    auto *update = dialog->findChild<QPushButton *>(QStringLiteral("btnUpdate"));
    QVERIFY(update);
    update->click();
    QVERIFY(server.waitForRequests(1, 10000));
    // The stand-in sends nothing; show the bar part of the way, as a
    // download under way does.
    QVERIFY(QMetaObject::invokeMethod(dialog, "updateDataReadProgress", Q_ARG(qint64, 4200000),
                                      Q_ARG(qint64, 10500000)));
    auto *bar = dialog->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QVERIFY(bar && bar->isVisible());
    TAVO_SHOT(dialog->parentWidget(), QStringLiteral("updater-download"));
    delete dialog.data();
}

// The icon the three programs give their windows: every one of its pictures
// is in the resources, and it is drawn at each size.
void TestUpdaterShots::windowIcon()
{
    const QIcon icon = tavoWindowIcon();
    const QList<QSize> sizes = icon.availableSizes();
    QCOMPARE(sizes.size(), 8);
    for (int side : {16, 32, 48, 64, 256})
        QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
    for (int side : {16, 32, 48, 256}) {
        const QImage picture = icon.pixmap(side).toImage();
        QCOMPARE(picture.size(), QSize(side, side));
        QVERIFY2(WindowShots::distinctColours(picture) >= 4, qPrintable(QString::number(side)));
    }
}

TAVO_TEST_MAIN(TestUpdaterShots)
#include "tst_updatershots.moc"
