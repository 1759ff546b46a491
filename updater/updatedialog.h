#pragma once

#include "common/imagebutton.h"
#include "common/rsasignature.h"

#include <QBasicTimer>
#include <QDialog>
#include <QNetworkAccessManager>
#include <QTextBrowser>
#include <QPointer>
#include <QUrl>

#include <memory>

class UpdaterFrame;
class QFile;
class QNetworkReply;

namespace Ui {
class UpdateDialog;
}

// The updater's one window. It offers the update, downloads the installer
// into the data folder (following redirects by hand), checks that the whole
// file came and that its signature holds, runs it with "/S", and on OK starts
// the client again. Only an installer whose signature holds is ever made
// executable or run.
class UpdateDialog : public QDialog
{
    Q_OBJECT
public:
    explicit UpdateDialog(QWidget *parent = nullptr);
    ~UpdateDialog() override;

    void setInstallerUrl(const QUrl &url) { installerUrl = url; }
    void setSignatureText(const QString &text) { signatureText = text; }

    void showDialog();
    void closeDialog();
    void requestFile(const QUrl &address);
    // Virtual so a test can act between the check and the run.
    virtual bool verifyInstaller();
    // Kept for a scripted update; nothing calls it yet.
    bool fetchUpdateScript();

    QString installerFilePath() const { return installerPath; }

    static constexpr int kMaxRedirects = 10;

protected:
    // Seams for tests; the program uses them as they are.
    virtual void showMessage(const QString &text);
    virtual void endApplication();
    virtual QString clientProgram() const;

    // Loaded with the maker's key; never changed by the program.
    RsaSignature signatureChecker;

private Q_SLOTS:
    void timerEvent(QTimerEvent *event) override;
    void downloadFile();
    void cancelDownload();
    void httpFinished();
    void httpReadyRead();
    void updateDataReadProgress(qint64 bytesRead, qint64 totalBytes);
    void OnUpdateButtonClicked();
    void OnOkButtonClicked();
    void onAnchorClicked(const QUrl &url);

private:
    void buildButtons();
    void styleForm();
    void buildLink();
    void buildFrame();
    QString chooseInstallerPath();
    bool followRedirect(const QUrl &target);
    void failDownload(const QString &errorText);
    bool runInstaller();
    void showResult(bool installerRan);
    void setHeadline(const QString &blueWords, const QString &greyWords);

    std::unique_ptr<Ui::UpdateDialog> ui;
    ImageButton btnUpdate;
    ImageButton btnOK;
    bool installed = false;
    QBasicTimer launchTimer;
    QUrl installerUrl;
    QNetworkAccessManager manager;
    QNetworkReply *reply = nullptr;
    std::unique_ptr<QFile> installerFile;
    QString installerPath;
    QString installerFolder;        // fresh and private (0700) for this run
    int installerDescriptor = -1;   // the checked installer, open until it runs
    QString signatureText;
    bool cancelled = false;
    int redirectCount = 0;
    QTextBrowser updatelabel;
    QPointer<UpdaterFrame> frame;   // no parent; outlives the dialog
    QString scriptPath;
};

// The SHA-1 of a file's whole content as 40 lowercase hex digits; empty when
// the file cannot be read.
QString fileSha1Hex(const QString &path);
