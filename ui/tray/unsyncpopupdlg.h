#pragma once

#include "common/imagebutton.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>

class DialogFrame;
class UserNotiDialog;

// Asks whether to end the sync of this PC. "확인" unsyncs at once when the
// sync is idle and up to date, else after a second question (a message
// dialog of kind 18); the local folder and its files stay. "취소" and the
// close cross end the popup without an unsync. Owners hold it in a QPointer:
// its frame frees it when closed, and closed() comes again from its
// destruction.
class UnSyncPopupDlg : public QDialog
{
    Q_OBJECT
public:
    explicit UnSyncPopupDlg(QWidget *parent = nullptr);
    ~UnSyncPopupDlg() override;

    void showDialog();
    void closeDialog();

    UserNotiDialog *confirmDialog() const { return m_confirmDlg; }
    DialogFrame *frame() const { return m_frame; }
    ImageButton *okButton() { return &btnOK; }
    ImageButton *cancelButton() { return &btnSave; }

Q_SIGNALS:
    void envClose();
    void unSynced();
    void closed();

private Q_SLOTS:
    void onOkButtonClick();
    void onCancelButtonClick();
    void onAcceptUnSync();
    void onRejectUnSync();

private:
    void setupForm();

    QLabel label;
    QLabel label_4;
    QLabel label_5;
    ImageButton btnOK;
    ImageButton btnSave;
    // Guarded: the question's own frame frees it on Escape or its close cross.
    QPointer<UserNotiDialog> m_confirmDlg;
    QPointer<DialogFrame> m_frame;
};
