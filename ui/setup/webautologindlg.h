#pragma once

#include "common/imagebutton.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include "ui/tray/dialogframe.h"

// Asks for the account password again before web auto-login is switched on,
// and signs in with it (TavoSession::login). It ends accepted when that
// sign-in succeeds and rejected in every other case; the owner reads the
// three members below in its rejected() handler. It frees itself and its
// frame when it ends. GUI thread only.
class WebAutoLoginDlg : public QDialog
{
    Q_OBJECT
public:
    explicit WebAutoLoginDlg(QWidget *parent = nullptr);
    ~WebAutoLoginDlg() override;

    void showDialog();
    void closeDialog();

    bool m_loginOk = false;     // the sign-in of "확인" succeeded
    bool m_okClicked = false;   // "확인" was pressed: a sign-in was tried
    QString m_errorText;        // the failure text of that sign-in

    // For tests and screenshots.
    QLineEdit *passwordEdit() { return &lineEdit_password; }
    QLabel *idLabel() { return &label_id; }
    ImageButton *okButton() { return &btnOk; }
    ImageButton *cancelButton() { return &btnCancel; }
    DialogFrame *frame() const { return m_frame; }

public Q_SLOTS:
    void onOkBtnClicked();
    void onCancelBtnClicked();
    void onBaseClosed();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setupForm();

    QLabel label;
    QLabel label_5;
    QLabel label_2;
    QLabel label_3;
    QLabel label_4;
    QLabel label_id;
    QLineEdit lineEdit_password;
    ImageButton btnOk;
    ImageButton btnCancel;
    QPointer<DialogFrame> m_frame;
};
