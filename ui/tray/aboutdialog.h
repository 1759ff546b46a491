#pragma once

#include "common/imagebutton.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>

class DialogFrame;

// The about box: title image, version, build date, rights notices and "확인".
// At most one exists; instance() builds it on demand, and closing it in any
// way frees it, so the next call builds a fresh one.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    static AboutDialog *instance();
    ~AboutDialog() override;

    void showDialog();
    void closeDialog();

    DialogFrame *frame() const { return m_frame; }
    ImageButton *okButton() { return &btnOk; }
    QLabel *versionLabel() { return &label_1; }
    QLabel *buildDateLabel() { return &label_2; }

public Q_SLOTS:
    void onOkBtnClicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    explicit AboutDialog(QWidget *parent = nullptr);
    void setupForm();

    QLabel label_title;
    QLabel label_1;
    QLabel label_2;
    QLabel label_3;
    QLabel label_5;
    QLabel label_6;
    QLabel label_bottom;
    ImageButton btnOk;
    QPointer<DialogFrame> m_frame;
};
