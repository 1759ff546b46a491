#pragma once

#include "common/imagebutton.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

class SyncWizardBaseDialog;

// The wizard's second page: the name this PC is registered under and the
// local sync folder (its name and its location). The checks of "다음" hand
// every fault to the wizard as a result code.
class SyncWizardDialog2 : public QDialog
{
    Q_OBJECT
public:
    explicit SyncWizardDialog2(QWidget *parent = nullptr);
    ~SyncWizardDialog2() override;

    void setSyncInfo(const QString &name, const QString &path, bool bSynced);

    QLineEdit *pcNameField() { return &lineEdit_state_1_comname; }
    QLineEdit *folderNameField() { return &lineEdit_state_1_rootfolder; }
    QLineEdit *pathField() { return &lineEdit_state_1_syncpath; }
    ImageButton *prevButton() { return &btnPrev; }
    ImageButton *nextButton() { return &btnNext; }
    ImageButton *selectFolderButton() { return &btnSelectFolder; }

    SyncWizardBaseDialog *m_baseDialog = nullptr;

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private Q_SLOTS:
    void onBtnPrevClicked();
    void onBtnNextClicked();
    void onBtnSelectFolderClicked();
    void onRootFolderNameChanged(const QString &sText);

private:
    void setupForm();
    // The folder the path field names, without its last component.
    QString pathParent() const;

    QLabel label_title;
    QLabel label_img_dot_1;
    QLabel label_state_1_1;
    QLabel label_state_1_2;
    QLabel label_state_1_5;
    QLineEdit lineEdit_state_1_comname;
    QLabel label_img_dot_2;
    QLabel label_state_1_3;
    QLabel label_state_1_4;
    QLabel label_state_1_6;
    QLineEdit lineEdit_state_1_rootfolder;
    QLabel label_state_1_7;
    QLineEdit lineEdit_state_1_syncpath;
    QLabel label_bottom;
    ImageButton btnPrev;
    ImageButton btnNext;
    ImageButton btnSelectFolder;
};
