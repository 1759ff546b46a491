#pragma once

#include "common/imagebutton.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>

class DialogFrame;

// Asks which way the next sync goes when the sync folder is missing here:
// bring the cloud's data down, or clear the cloud. "확인" emits exactly one
// of the two signals and closes the window; it is the only way out (the
// window manager's close is refused).
class SyncSelectDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SyncSelectDialog(QWidget *parent = nullptr);
    ~SyncSelectDialog() override;

    void showDialog();
    void closeDialog();

    QRadioButton *fromServerChoice() { return &syncfromserver; }
    QRadioButton *toServerChoice() { return &synctoserver; }
    ImageButton *okButton() { return &btnOk; }
    DialogFrame *frame() const { return m_frame; }

Q_SIGNALS:
    void SyncToServer();
    void SyncFromServer();

public Q_SLOTS:
    void onOkBtnClicked();

private:
    void setupForm();

    QLabel label;
    QRadioButton syncfromserver;
    QRadioButton synctoserver;
    ImageButton btnOk;
    QPointer<DialogFrame> m_frame;
    bool answered = false;
};
