#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>

// The question the uninstaller's "-unsync" start asks: an ordinary dialog
// with the system's title bar. exec() returns 1 for "예" and 0 for "아니오"
// or any other close; the dialog itself changes nothing.
class removepopupdlg : public QDialog
{
    Q_OBJECT
public:
    explicit removepopupdlg(QWidget *parent = nullptr);
    ~removepopupdlg() override;

    QDialogButtonBox *buttonBox() { return &box; }
    QLabel *messageLabel() { return &label; }

private:
    QLabel label;
    QDialogButtonBox box;
};
