/*
 * Builds the uninstall question in code: a plain-text, word-wrapped message above a centred
 * OK/Cancel box. The box's accepted and rejected signals map to accept() and reject(), so exec()
 * returns the user's answer. The title bar's help button is removed.
 */
#include "ui/tray/removepopupdlg.h"

#include <QPushButton>

removepopupdlg::removepopupdlg(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("removepopupdlg"));
    resize(411, 120);
    QFont dialogFont = font();
    dialogFont.setFamily(QStringLiteral("돋움"));
    setFont(dialogFont);
    setWindowTitle(QStringLiteral("Tavo vado"));

    label.setParent(this);
    label.setObjectName(QStringLiteral("label"));
    label.setGeometry(10, 10, 401, 61);
    // Plain text, so the "\n" in the message shows as a line break and nothing in the message is
    // read as markup.
    label.setTextFormat(Qt::PlainText);
    label.setWordWrap(true);
    QFont labelFont(QStringLiteral("돋움"));
    labelFont.setPointSize(10);
    label.setFont(labelFont);
    label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label.setText(QStringLiteral("Tavo vado를 제거하면 이 컴퓨터와 Tavo vado의 싱크가 해제됩니다. "
                                 "Tavo vado를 제거하시겠습니까?\n"
                                 "싱크는 해제되지만, 이전에 PC에 저장됐던 vado 폴더는 삭제되지 않습니다."));

    box.setParent(this);
    box.setObjectName(QStringLiteral("buttonBox"));
    box.setGeometry(0, 80, 411, 32);
    box.setOrientation(Qt::Horizontal);
    box.setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    box.setCenterButtons(true);
    connect(&box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(&box, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The OK button reads "예" and Cancel "아니오", in whichever order the
    // platform's style puts them.
    const QList<QAbstractButton *> buttons = box.buttons();
    // The buttons are labelled by role, not position: when the style puts Cancel first, button 0
    // gets the Cancel label. The labels are left as they are unless the box holds exactly two
    // buttons.
    if (buttons.size() == 2) {
        const bool okFirst = box.buttonRole(buttons.at(0)) == QDialogButtonBox::AcceptRole;
        buttons.at(0)->setText(okFirst ? QStringLiteral("예") : QStringLiteral("아니오"));
        buttons.at(1)->setText(okFirst ? QStringLiteral("아니오") : QStringLiteral("예"));
    }
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

removepopupdlg::~removepopupdlg() = default;
