#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QWidget>

#include "ui/setup/webautologindlg.h"
#include "ui/tray/usernotidialog.h"

// The advanced tab of the settings dialog ("고급 설정"): web auto-login and
// the upload and download speed limits. It loads once, when built, and
// writes nothing itself: the dialog's save reads the accessors. Switching
// web auto-login on asks for the account password again (WebAutoLoginDlg);
// the box stays ticked only when that sign-in succeeds. GUI thread only.
class EnvAdvance : public QWidget
{
    Q_OBJECT
public:
    explicit EnvAdvance(QWidget *parent = nullptr);
    ~EnvAdvance() override;

    void loadSettings();

    bool isWebLoginEnabled() const { return check_AutoLogin.isChecked(); }
    bool isUploadLimited() const { return radio_uploadlimit.isChecked(); }
    QString uploadLimitSpeed() const { return lineEdit_upload.text(); }
    bool isDownloadLimited() const { return radio_downloadlimit.isChecked(); }
    QString downloadLimitSpeed() const { return lineEdit_download.text(); }

    // For tests and screenshots.
    QCheckBox *autoLoginBox() { return &check_AutoLogin; }
    QRadioButton *uploadLimitRadio() { return &radio_uploadlimit; }
    QRadioButton *uploadNotLimitRadio() { return &radio_uploadnotlimit; }
    QRadioButton *downloadLimitRadio() { return &radio_downloadlimit; }
    QRadioButton *downloadNotLimitRadio() { return &radio_downloadnotlimit; }
    QLineEdit *uploadEdit() { return &lineEdit_upload; }
    QLineEdit *downloadEdit() { return &lineEdit_download; }
    WebAutoLoginDlg *webLoginDialog() const { return m_webLoginDlg; }
    UserNotiDialog *lastMessage() const { return m_notiDlg; }

    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onClickedUploadLimitRadio();
    void onClickedUploadNotLimitRadio();
    void onClickedDownloadLimitRadio();
    void onClickedDownloadNotLimitRadio();
    void onCheckedAutoLogin(int nState);
    void onAuthReject();

private:
    void setupForm();
    static void setPair(QRadioButton *on, QRadioButton *off, QLineEdit *field, bool enabled);

    QLabel label_1;
    QCheckBox check_AutoLogin;
    QLabel label_6;
    QLabel label_2;
    QRadioButton radio_uploadnotlimit;
    QRadioButton radio_uploadlimit;
    QLineEdit lineEdit_upload;
    QLabel label_5;
    QLabel label_7;
    QLabel label_3;
    QRadioButton radio_downloadnotlimit;
    QRadioButton radio_downloadlimit;
    QLineEdit lineEdit_download;
    QLabel label_4;

    QPointer<WebAutoLoginDlg> m_webLoginDlg;
    QPointer<UserNotiDialog> m_notiDlg;
};

namespace EnvStyle {
// The digit filter of the speed and port fields: lets through digits, Space,
// Tab and Backspace only. Logs "Key = %d" for every key press.
bool isDigitFieldKey(int key);
// Text colours of the tabs' labels: #333333, grey when disabled.
void setTabTextColours(QWidget *w);
} // namespace EnvStyle
