/*
 * Declares the wizard's sign-in page. m_baseDialog must point at the wizard before a submit can go
 * past the sign-in, and the accessors expose the inner widgets to code outside the page.
 */
#pragma once

#include "common/imagebutton.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

class SyncWizardBaseDialog;

// The wizard's sign-in page: id, password, the IP-security switch and
// "인증하기". A successful sign-in hands over to the wizard's account check;
// every outcome shows in the status line at the bottom.
class SyncWizardDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SyncWizardDialog(QWidget *parent = nullptr);
    ~SyncWizardDialog() override;

    void setStatusText(const QString &text, const QString &color);
    void setUserId(const QString &id);
    void focusUserId();
    void saveUserId();

    bool ipSecurity() const { return m_bIPSecurity; }
    QLineEdit *idField() { return &lineEdit_state_0_id; }
    QLineEdit *passwordField() { return &lineEdit_state_0_password; }
    QLabel *statusLabel() { return &label_state_0_3; }
    QLabel *switchLabel() { return &label_secure_onoff; }
    QLabel *joinLink() { return &label_state_0_4; }
    QLabel *findIdLink() { return &label_state_0_5; }
    ImageButton *submitButton() { return &m_btnComplete; }

    // Not owned; while null, a submit ends after the sign-in call with the session's last error
    // shown.
    SyncWizardBaseDialog *m_baseDialog = nullptr;

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private Q_SLOTS:
    void onBtnSubmitClicked();

private:
    void setupForm();
    void showSwitch();

    QLabel label_title;
    QLabel label_state_0_1;
    QLabel label_state_0_2;
    QLineEdit lineEdit_state_0_id;
    QLineEdit lineEdit_state_0_password;
    QLabel label_secure_onoff;
    QLabel label_state_0_4;
    QLabel label_img_bar;
    QLabel label_state_0_5;
    QLabel label_noti;
    QLabel label_state_0_3;
    ImageButton m_btnComplete;
    // Overwritten from the config store in the constructor, so this default never shows.
    bool m_bIPSecurity = true;
};
