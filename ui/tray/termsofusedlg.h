#pragma once

#include "common/imagebutton.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTextBrowser>

class DialogFrame;

// Shows the terms of use from "license.txt" beside the program (EUC-KR) and
// asks for "동의" or "취소". The answer is the dialog's result and nothing
// else: nothing is stored.
class TermsOfUseDlg : public QDialog
{
    Q_OBJECT
public:
    explicit TermsOfUseDlg(QWidget *parent = nullptr);
    ~TermsOfUseDlg() override;

    void showDialog();
    void closeDialog();

    // Where the terms are read from; tests point it elsewhere before building.
    static QString licensePath();
    static void setLicenseFolder(const QString &folder);

    QTextBrowser *textBrowser() { return &browser; }
    ImageButton *acceptButton() { return &btnAccept; }
    ImageButton *rejectButton() { return &btnReject; }
    DialogFrame *frame() const { return m_frame; }

private:
    void setupForm();
    void loadTerms();

    QTextBrowser browser;
    QLabel label;
    QLabel label_5;
    QLabel label_6;
    ImageButton btnAccept;
    ImageButton btnReject;
    QPointer<DialogFrame> m_frame;
};
