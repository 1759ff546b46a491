/*
 * Runs the wizard's second page, where the user names this PC and picks the sync folder. The
 * read-only path field holds the full folder path: typing in the name field rebuilds its last
 * component through onRootFolderNameChanged, and "찾아보기" replaces its parent. "다음" checks name,
 * drive and folder and makes the folder if needed. It then hands the result to the wizard, with
 * setSyncTarget and page 2 when the folder is empty, or setPendingTarget and message 999 when it
 * is not. Every fault goes to the wizard as a code for showResultMessage.
 */
#include "ui/setup/syncwizarddialog2.h"

#include "common/utility.h"
#include "store/fileoperations.h"
#include "ui/setup/syncwizardbasedialog.h"
#include "ui/setup/syncwizardform.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>

using namespace SyncWizardForm;

namespace {

// On Windows, "D:\Sync\TavoCloud" becomes "D:/Sync/TavoCloud", so QFileInfo splits the path the
// same way whatever the field shows.
QString toSlashes(const QString &path)
{
    return QDir::fromNativeSeparators(path);
}

// Creates name inside parent, one level only.
bool makeSubFolder(const QString &parent, const QString &name)
{
    // QDir::mkdir makes only the last level and returns false when the folder already exists or
    // its parent is missing.
    return QDir(parent).mkdir(name);
}

bool isRefusedNameKey(int key)
{
    // The keys for characters refused in a folder name, '.' among them, so a dot cannot be typed
    // even though a name set by setSyncInfo may hold one.
    switch (key) {
    case Qt::Key_QuoteDbl:
    case Qt::Key_NumberSign:
    case Qt::Key_Asterisk:
    case Qt::Key_Period:
    case Qt::Key_Slash:
    case Qt::Key_Colon:
    case Qt::Key_Less:
    case Qt::Key_Greater:
    case Qt::Key_Question:
    case Qt::Key_Backslash:
    case Qt::Key_Bar:
        return true;
    default:
        return false;
    }
}

} // namespace

SyncWizardDialog2::SyncWizardDialog2(QWidget *parent)
    : QDialog(parent)
    , btnPrev(QStringLiteral(":/image/res/bt_f01.png"), QStringLiteral(":/image/res/bt_f02.png"),
              QStringLiteral(":/image/res/bt_f03.png"))
    , btnNext(QStringLiteral(":/image/res/bt_b01.png"), QStringLiteral(":/image/res/bt_b02.png"),
              QStringLiteral(":/image/res/bt_b03.png"))
    , btnSelectFolder(QStringLiteral(":/image/res/bt_g01.png"), QStringLiteral(":/image/res/bt_g02.png"),
                      QStringLiteral(":/image/res/bt_g03.png"))
{
    // The connections below are made after the layout, so the default name set in setupForm does
    // not run onRootFolderNameChanged.
    setupForm();

    for (QLabel *label : {&label_state_1_1, &label_state_1_3})
        setPixelFont(label, 12, -1);
    for (QLabel *label : {&label_state_1_2, &label_state_1_5, &label_state_1_4, &label_state_1_6, &label_state_1_7})
        setPixelFont(label, 11, -1);
    for (QLineEdit *field : {&lineEdit_state_1_comname, &lineEdit_state_1_rootfolder, &lineEdit_state_1_syncpath})
        field->setStyleSheet(fieldStyle());

    placeButton(&btnPrev, this, "btnPrev", QPoint(110, 268), QStringLiteral("이전"),
                QStringLiteral("font: 12px \"돋움\"; font-weight:300; color:#333333;"), 14, 8);
    placeButton(&btnNext, this, "btnNext", QPoint(167, 268), QStringLiteral("다음"),
                QStringLiteral("font: 12px \"돋움\"; font-weight:600; color:#FFFFFF;"), 14, 8);
    placeButton(&btnSelectFolder, this, "btnSelectFolder", QPoint(246, 218), QStringLiteral("찾아보기"),
                QStringLiteral("font: 11px \"돋움\"; font-weight:300; color:#222222;"), 6, 6);
    setPixelFont(&btnSelectFolder, 11, -1);

    connect(&btnPrev, &QPushButton::clicked, this, &SyncWizardDialog2::onBtnPrevClicked);
    connect(&btnNext, &QPushButton::clicked, this, &SyncWizardDialog2::onBtnNextClicked);
    connect(&btnSelectFolder, &QPushButton::clicked, this, &SyncWizardDialog2::onBtnSelectFolderClicked);
    // Enter in the PC-name or path field acts as "다음"; the folder-name field has no such
    // connection.
    connect(&lineEdit_state_1_comname, &QLineEdit::returnPressed, this, &SyncWizardDialog2::onBtnNextClicked);
    connect(&lineEdit_state_1_syncpath, &QLineEdit::returnPressed, this, &SyncWizardDialog2::onBtnNextClicked);
    connect(&lineEdit_state_1_rootfolder, &QLineEdit::textChanged, this,
            &SyncWizardDialog2::onRootFolderNameChanged);
    lineEdit_state_1_rootfolder.installEventFilter(this);
    // A drop is text that no key filter sees; the name check on "다음"
    // still refuses what a drop could bring, but a drop is not offered.
    lineEdit_state_1_rootfolder.setAcceptDrops(false);
}

SyncWizardDialog2::~SyncWizardDialog2() = default;

void SyncWizardDialog2::setupForm()
{
    setupPage(this, "SyncWizardDialog2");
    const QString grey = QStringLiteral("#777777");
    const QString dark = QStringLiteral("#333333");
    placeImage(&label_title, this, "label_title", QRect(0, 0, 330, 49), QStringLiteral(":/image/res/img_title.png"));
    placeImage(&label_img_dot_1, this, "label_img_dot_1", QRect(21, 70, 2, 2), QStringLiteral(":/image/res/bl_01.png"));
    placeLabel(&label_state_1_1, this, "label_state_1_1", QRect(31, 64, 81, 21),
               paragraph(QStringLiteral("이 PC 이름"), dark, 12, 600));
    placeLabel(&label_state_1_2, this, "label_state_1_2", QRect(31, 82, 300, 16),
               paragraph(QStringLiteral("웹에서 vado 접속시, 환경설정의 [싱크현황]에서"), grey, 11));
    placeLabel(&label_state_1_5, this, "label_state_1_5", QRect(31, 98, 300, 16),
               paragraph(QStringLiteral("vado에 연결된 기기를 모두 확인할 수 있습니다."), grey, 11));

    lineEdit_state_1_comname.setParent(this);
    lineEdit_state_1_comname.setObjectName(QStringLiteral("lineEdit_state_1_comname"));
    lineEdit_state_1_comname.setGeometry(32, 119, 266, 20);
    lineEdit_state_1_comname.setMaxLength(30);

    placeImage(&label_img_dot_2, this, "label_img_dot_2", QRect(21, 158, 2, 2), QStringLiteral(":/image/res/bl_01.png"));
    placeLabel(&label_state_1_3, this, "label_state_1_3", QRect(31, 152, 211, 16),
               paragraph(QStringLiteral("싱크 폴더 설정"), dark, 12, 600));
    placeLabel(&label_state_1_4, this, "label_state_1_4", QRect(31, 170, 300, 16),
               paragraph(QStringLiteral("vado와 싱크할 폴더를 설정해 주세요"), grey, 11));
    placeLabel(&label_state_1_6, this, "label_state_1_6", QRect(31, 194, 31, 16),
               paragraph(QStringLiteral("이름"), grey, 11));

    lineEdit_state_1_rootfolder.setParent(this);
    lineEdit_state_1_rootfolder.setObjectName(QStringLiteral("lineEdit_state_1_rootfolder"));
    lineEdit_state_1_rootfolder.setGeometry(61, 191, 237, 20);
    // Cursor position 9 is the default name's length, so the caret starts at its end; the path
    // field stays empty until setSyncInfo fills it.
    lineEdit_state_1_rootfolder.setText(QStringLiteral("TavoCloud"));
    lineEdit_state_1_rootfolder.setCursorPosition(9);

    placeLabel(&label_state_1_7, this, "label_state_1_7", QRect(31, 220, 31, 16),
               paragraph(QStringLiteral("위치"), grey, 11));
    lineEdit_state_1_syncpath.setParent(this);
    lineEdit_state_1_syncpath.setObjectName(QStringLiteral("lineEdit_state_1_syncpath"));
    lineEdit_state_1_syncpath.setGeometry(61, 218, 181, 20);
    // Read-only: only code writes the path, from the name field, the folder picker or setSyncInfo.
    lineEdit_state_1_syncpath.setReadOnly(true);

    placeImage(&label_bottom, this, "label_bottom", QRect(0, 255, 330, 51), QStringLiteral(":/image/res/img_bottom.png"));

    setTabOrder(&lineEdit_state_1_comname, &lineEdit_state_1_rootfolder);
    setTabOrder(&lineEdit_state_1_rootfolder, &lineEdit_state_1_syncpath);
}

void SyncWizardDialog2::setSyncInfo(const QString &name, const QString &path, bool bSynced)
{
    Q_UNUSED(bSynced);
    lineEdit_state_1_comname.setText(name);
    // The path field is set before the name field so that onRootFolderNameChanged takes its parent
    // from the new path.
    const QString native = QDir::toNativeSeparators(path);
    lineEdit_state_1_syncpath.setText(native);
    // The whole name of the folder: "My.Sync" stays "My.Sync".
    const QString folderName = QFileInfo(toSlashes(path)).fileName();
    // When the name already matches, the handler is called directly, so the path field is rebuilt
    // from the new parent either way.
    if (lineEdit_state_1_rootfolder.text() == folderName)
        onRootFolderNameChanged(folderName);
    else
        lineEdit_state_1_rootfolder.setText(folderName);
}

QString SyncWizardDialog2::pathParent() const
{
    // Example: "D:\Sync\TavoCloud" gives "D:/Sync"; for a path ending in '/', the name counts as
    // empty and the parent is kept whole.
    return QFileInfo(toSlashes(lineEdit_state_1_syncpath.text())).path();
}

void SyncWizardDialog2::onRootFolderNameChanged(const QString &sText)
{
    // Each edit rebuilds the path from the field's current parent; an empty name leaves the parent
    // with a trailing '/', so the next pathParent keeps that parent instead of dropping its last
    // folder.
    const QString parent = pathParent();
    if (!sText.isEmpty())
        lineEdit_state_1_syncpath.setText(QDir::toNativeSeparators(joinPath(parent, sText)));
    else
        lineEdit_state_1_syncpath.setText(QDir::toNativeSeparators(parent + QLatin1Char('/')));
}

void SyncWizardDialog2::onBtnPrevClicked()
{
    if (m_baseDialog)
        m_baseDialog->showPage(0);
}

void SyncWizardDialog2::onBtnNextClicked()
{
    if (!m_baseDialog)
        return;
    const QString pcName = lineEdit_state_1_comname.text();
    // Fault codes in check order: 888 no PC name, 800 not a fixed drive, 810 no folder name, 811
    // invalid name or "..", 980 folder unusable. The PC name is tested trimmed but handed on as
    // typed.
    if (pcName.trimmed().isEmpty()) {
        m_baseDialog->showResultMessage(888);
        return;
    }
    // The drive test reads the path field as it stands, before it is rebuilt from the trimmed name
    // below.
    if (!isFixedDrive(lineEdit_state_1_syncpath.text())) {
        m_baseDialog->showResultMessage(800);
        return;
    }
    const QString folderName = lineEdit_state_1_rootfolder.text().trimmed();
    if (folderName.isEmpty()) {
        m_baseDialog->showResultMessage(810);
        return;
    }
    // ".." gets its own test next to isValidFileName, since as a path component it names the
    // parent instead of a new folder.
    if (!isValidFileName(folderName) || folderName == QLatin1String("..")) {
        m_baseDialog->showResultMessage(811);
        return;
    }
    // The folder checked, created, shown and stored is the one of the
    // trimmed name, so blanks around the name never make a second folder.
    const QString parent = pathParent();
    const QString path = joinPath(parent, folderName);
    lineEdit_state_1_syncpath.setText(QDir::toNativeSeparators(path));
    // The default place's parent, the Documents folder, may not exist yet
    // on a fresh account: it is made with the sync folder.
    const bool usable = QFileInfo::exists(path) ? checkFolderWritable(path)
                                                : QDir().mkpath(parent) && makeSubFolder(parent, folderName);
    // An existing path counts only if writable and a directory; a missing one needs both mkpath
    // and mkdir to succeed. A file with the folder's name fails the isDir test.
    if (!usable || !QFileInfo(path).isDir()) {
        m_baseDialog->showResultMessage(980);
        return;
    }
    // An empty folder is taken at once and page 2 shown; a folder with content is only held as
    // pending and message 999 shown, and the wizard decides from there.
    if (isEmptyFolder(path)) {
        m_baseDialog->setSyncTarget(pcName, path);
        m_baseDialog->showPage(2);
        return;
    }
    m_baseDialog->setPendingTarget(pcName, path);
    m_baseDialog->showResultMessage(999);
}

void SyncWizardDialog2::onBtnSelectFolderClicked()
{
    if (!m_baseDialog)
        return;
    const QString chosen = SyncWizardBaseDialog::actions().browseForFolder(this, pathParent());
    // A cancelled picker (empty answer) passes this test and stops below.
    if (!chosen.isEmpty() && !isOutsideSystemFolders(chosen)) {
        m_baseDialog->showResultMessage(980);
        return;
    }
    if (chosen.isEmpty())
        return;
    const QString folderName = lineEdit_state_1_rootfolder.text().trimmed();
    // The target is the typed folder name joined under the chosen folder.
    const QString target = joinPath(chosen, folderName);
    if (!isFixedDrive(target)) {
        m_baseDialog->showResultMessage(800);
        return;
    }
    // Any failure below leaves the path field unchanged.
    if (QFileInfo::exists(target)) {
        if (!checkFolderWritable(target)) {
            m_baseDialog->showResultMessage(980);
            return;
        }
    } else {
        // A probe: the folder is made for the set-up only when "다음" runs.
        if (!makeSubFolder(chosen, folderName)) {
            m_baseDialog->showResultMessage(980);
            return;
        }
        QDir(chosen).rmdir(folderName);
    }
    // Only after every test has passed does the path field take the new parent; the name field is
    // untouched, so later edits keep this parent.
    lineEdit_state_1_syncpath.setText(QDir::toNativeSeparators(target));
}

bool SyncWizardDialog2::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &lineEdit_state_1_rootfolder) {
        // Swallowing the context menu removes its paste entry.
        if (event->type() == QEvent::ContextMenu)
            return true;
        // Both event kinds are blocked, so a paste or refused key is stopped whether it would
        // reach the field as a shortcut or as a key press; accepting marks it handled.
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->matches(QKeySequence::Paste) || isRefusedNameKey(key->key())) {
                event->accept();
                return true;
            }
        }
    }
    // Other events, and every event of other objects, go on to the base filter.
    return QDialog::eventFilter(watched, event);
}

void SyncWizardDialog2::keyPressEvent(QKeyEvent *event)
{
    // As on the sign-in page: Escape goes on to the parent widget instead of being handled here,
    // and other keys stop here.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    event->accept();
}
