#pragma once

#include "common/imagebutton.h"
#include "crashreporter/crasharguments.h"

#include <QBasicTimer>
#include <QDialog>
#include <QNetworkAccessManager>
#include <QPointer>

#include <memory>

class FormPost;
class QNetworkReply;
class UpdaterFrame;

namespace Ui {
class ReportDialog;
}

// The crash reporter's one window. It tells the user that the client failed
// and offers to send a report; on the click it asks the crash server whether
// it wants the dump for this client and version, uploads the dump with four
// text fields when the answer is 200, else posts the four fields alone, and
// shows the outcome. Redirects are never followed: a redirected check counts
// as "no dump wanted".
class ReportDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ReportDialog(QWidget *parent = nullptr);
    ~ReportDialog() override;

    // The seven command-line values; the entry sets them before showDialog().
    void setArguments(const CrashArguments &arguments) { args = arguments; }
    const CrashArguments &arguments() const { return args; }

    void showDialog();
    void closeDialog();

    // How long the server check may take, 3000 ms in the program.
    void setServerCheckTimeout(int ms) { serverCheckTimeoutMs = ms; }

protected:
    // Seams for tests; the program uses them as they are.
    virtual void showFailure(const QString &text);
    virtual void endApplication();

    void timerEvent(QTimerEvent *event) override;

private Q_SLOTS:
    void uploadDump(const QString &fileName);
    void uploadInfo();
    bool queryNeedDump(bool &bSendDump);
    void updateDataReadProgress(qint64 bytesRead, qint64 totalBytes);
    void onUploadProgress(qint64 sent, qint64 total);
    void onUploadFinished();
    void OnUploadButtonClicked();
    void OnOkButtonClicked();

private:
    void buildButtons();
    void buildFrame();
    void applyLetterSpacing();
    void watchUpload(QNetworkReply *reply);

    CrashArguments args;
    std::unique_ptr<Ui::ReportDialog> ui;
    ImageButton btnUpload;
    ImageButton btnOK;
    QBasicTimer startTimer;
    std::unique_ptr<FormPost> formPost;
    QPointer<QNetworkReply> currentReply;
    QPointer<UpdaterFrame> frame;   // no parent; the dialog is its content
    QNetworkAccessManager infoManager;
    int serverCheckTimeoutMs = 3000;
};
