#pragma once

#include "common/imagebutton.h"
#include "ui/setup/elidedpathfield.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

class SyncWizardBaseDialog;

// The wizard's finish page: the chosen PC name and folder, a link to the
// help page, "이전" back to the folder page and "닫기", which registers the
// PC, closes the wizard and starts the sync.
class SyncWizardDialog3 : public QDialog
{
    Q_OBJECT
public:
    explicit SyncWizardDialog3(QWidget *parent = nullptr);
    ~SyncWizardDialog3() override;

    void setSummary(const QString &name, const QString &nativePath);

    QLineEdit *pcNameField() { return &lineEdit_pcname; }
    ElidedPathField *pathField() { return &lineEdit_syncpath; }
    QLabel *helpLink() { return &label_state_2_6; }
    ImageButton *prevButton() { return &btnPrev; }
    ImageButton *completeButton() { return &btnComplete; }

    SyncWizardBaseDialog *m_baseDialog = nullptr;

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private Q_SLOTS:
    void onBtnPrevClicked();
    void onBtnCompleteClicked();

private:
    void setupForm();

    QLabel label_title;
    QLabel label_state_2_1;
    QLabel label;
    QLabel label_state_2_2;
    QLineEdit lineEdit_pcname;
    QLabel label_state_2_3;
    ElidedPathField lineEdit_syncpath;
    QLabel label_state_2_4;
    QLabel label_state_2_5;
    QLabel label_bottom;
    QLabel label_state_2_6;
    ImageButton btnPrev;
    ImageButton btnComplete;
};
