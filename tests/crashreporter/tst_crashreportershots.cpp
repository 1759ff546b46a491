// Pictures of the crash reporter's window: the offer to send a report, and
// the report sent to the crash-server stand-in. Checked and written by
// WindowShots (scripts/shoot-all.sh runs this under a virtual X server).
#include "crashreporter/crasharguments.h"
#include "crashreporter/reportdialog.h"
#include "support/crashreportstandin.h"
#include "support/testenvironment.h"
#include "support/windowshots.h"

#include <QPushButton>

namespace {

// The reporter's window without its two ways out of the program.
class QuietReportDialog : public ReportDialog
{
protected:
    void showFailure(const QString &) override {}
    void endApplication() override {}
};

} // namespace

class TestCrashReporterShots : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void offerAndSent();
};

void TestCrashReporterShots::offerAndSent()
{
    CrashReportStandIn server;
    server.setCheckReply(StandInReply::withStatus(204));
    server.setUploadReply(StandInReply::text("saved"));
    CrashArguments args;
    args.clientName = QStringLiteral("TavoCloud");
    args.version = QStringLiteral("1.1.0.45");
    args.address = QStringLiteral("7ffe12a0");
    args.code = QStringLiteral("c0000005");
    args.checkAddress = server.checkAddress();
    args.uploadAddress = server.uploadAddress();

    QuietReportDialog dialog;
    dialog.setArguments(args);
    dialog.showDialog();
    TAVO_SHOT(dialog.parentWidget(), QStringLiteral("crash-report"));

    auto *upload = dialog.findChild<QPushButton *>(QStringLiteral("btnUpload"));
    QVERIFY(upload);
    upload->click();
    QVERIFY(server.waitForUploads(1, 10000));
    auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("btnOK"));
    QVERIFY(ok);
    QTRY_VERIFY_WITH_TIMEOUT(ok->isVisible(), 10000);
    TAVO_SHOT(dialog.parentWidget(), QStringLiteral("crash-report-sent"));
}

TAVO_TEST_MAIN(TestCrashReporterShots)
#include "tst_crashreportershots.moc"
