#pragma once

#include "common/imagebutton.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>

class DialogFrame;

// The fixed messages of UserNotiDialog.
namespace UserNotiKind {
enum Kind : int {
    PcNameEmpty = 0,
    SetupError = 1,
    NewIdTerms = 2,
    OtherIdInUse = 3,
    FolderExistsMerge = 4,
    InsideSyncFolder = 5,
    FolderAlreadyExists = 6,
    FolderCreateFailed = 7,
    Maintenance = 8,
    RealNameRequired = 9,
    ExternalDrive = 10,
    FolderNameEmpty = 11,
    FolderNameInvalid = 12,
    SpeedOutOfRange = 13,
    PasswordMismatch = 14,
    ProxyAuthMissing = 15,
    ProxyServerMissing = 16,
    ProxyInvalid = 17,
    UnsyncWhileSyncing = 18,
    // The sync folder's move to another disk refused: text names a folder
    // inside that a drive covers.
    CoveredFolderInside = 19,
};
} // namespace UserNotiKind

// The client's message box: one fixed message (or a caller's line) with
// "확인", and for two questions also "취소", drawn in an application-modal
// frame. It is not run in a loop of its own: the caller builds it, sets the
// message, connects accepted() or rejected() where the answer matters and
// shows it. OK and cancel answer and free it (kind 18 stays for its caller
// to delete); Escape and the close cross close the frame, which frees both
// without an answer.
class UserNotiDialog : public QDialog
{
    Q_OBJECT
public:
    explicit UserNotiDialog(QWidget *parent = nullptr);
    ~UserNotiDialog() override;

    // Builds, shows and returns a frameless message box with the fixed
    // message kind; it frees itself when it ends.
    static UserNotiDialog *showMessage(int kind, const QString &text = QString());
    // The message box's frame around content, titled "Tavo vado": a title
    // strip 290 by 25 pixels with only the dark close cross over background,
    // application-modal. Other small prompts wear it too.
    static DialogFrame *makeFrame(QDialog *content, const QString &background);

    void setMessage(int kind, const QString &text = QString());
    // One bold centred line; text is shown as it is, never as markup.
    void setCustomMessage(const QString &text);
    void showDialog();

    QLabel *messageLabel() { return &label; }
    ImageButton *okButton() { return &m_okButton; }
    ImageButton *cancelButton() { return &m_cancelButton; }
    DialogFrame *frame() const { return m_frame; }

public Q_SLOTS:
    void onOkBtnClicked();
    void onCancelBtnClicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setupForm();

    QLabel label;
    QLabel label_bar;
    ImageButton m_okButton;
    ImageButton m_cancelButton;
    QPointer<DialogFrame> m_frame;
};
