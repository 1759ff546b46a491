/*
 * Drives ToastWnd, the tray's stack of notification items, through Qt Test. Data-driven cases
 * check how each id's text is formatted and shortened and which link it carries; the other cases
 * add, remove, close and sync-complete items and compare the resulting stack. RecordingActions is
 * installed once as the ToastActions target, so clicked links become recorded strings instead of
 * actions, and render() rebuilds a formatted text in a QTextDocument to read back its plain text
 * and anchors. initTestCase registers a disk user whose sync root is a test folder and sets the
 * web root address; init resets the shared state before each case, and cleanup deletes every
 * window that makeToast created.
 */
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "support/testenvironment.h"
#include "ui/tray/notifytextwnd.h"
#include "ui/tray/toastactions.h"
#include "ui/tray/toastid.h"
#include "ui/tray/toastwnd.h"

#include <QPointer>
#include <QTimer>
#include <QTextBlock>
#include <QTextDocument>

namespace {

// Records what the toast links ask for instead of opening anything.
class RecordingActions : public ToastActions
{
public:
    // Returned by userId(). init() sets it back to kUser before each case, and
    // driveFullWithoutFolder switches it to an id that has no registered sync folder.
    QString user;
    // Holds one entry per action: the action word, then its argument. links() can therefore
    // compare the whole list with one expected string, or with an empty list for a refused click.
    QStringList calls;

    QString userId() const override { return user; }
    void openWebWithLogin(const QString &address) override { calls << QStringLiteral("web ") + address; }
    // Records the local path rather than the URL, so an expected call can be written as a path
    // under syncRoot.
    void openLocal(const QUrl &url) override { calls << QStringLiteral("local ") + url.toLocalFile(); }
    void runUpdater() override { calls << QStringLiteral("updater"); }
    void showAuth(const QString &id) override { calls << QStringLiteral("auth ") + id; }
};

// The user tied to the sync root in initTestCase; init() hands it back to actions before every
// case.
const QString kUser = QStringLiteral("tavouser");

// What the user reads, and the links behind it, of one formatted text.
struct Shown
{
    QString text;
    QStringList hrefs;
};

// Formats the text the way the window would and parses it as HTML only when isRichText reports
// rich text, so markup in a plain template stays literal. The plain text is what texts() compares.
// Each anchor href is collected in document order, and a link split over several fragments or
// repeated is listed once.
Shown render(const ToastWnd &toast, int id, const QString &arg1, const QString &arg2)
{
    QTextDocument document;
    const QString text = toast.formatText(id, arg1, arg2);
    if (toast.isRichText(id))
        document.setHtml(text);
    else
        document.setPlainText(text);
    Shown shown;
    shown.text = document.toPlainText();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            // contains() keeps the list unique, so a row can expect at most one href even when its
            // anchor spans several formatted fragments.
            if (format.isAnchor() && !shown.hrefs.contains(format.anchorHref()))
                shown.hrefs << format.anchorHref();
        }
    }
    return shown;
}

} // namespace

// Qt Test runs each private slot as a case. initTestCase runs once before all cases, and init and
// cleanup run around each one; each _data slot supplies the rows for the slot of the same name.
class TestToastWnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void shorteners_data();
    void shorteners();
    void texts_data();
    void texts();
    void templates();
    void driveFullWithoutFolder();

    void capDropsOldest();
    void repeatFilter();
    void showNotificationOff_data();
    void showNotificationOff();
    void autoHideAndSticky();
    void syncBoundItems();
    void keyedItems();
    void closeClearsAndFrees();
    void lastItemRemovalHidesWindow();
    void emptiedDuringAnimationCloses();
    void holdsWhatArrivesDuringTheSlide_data();
    void holdsWhatArrivesDuringTheSlide();
    void showsALineOnce_data();
    void showsALineOnce();
    void hostileTextShownLiterally();
    void links_data();
    void links();

private:
    ToastWnd *makeToast();

    // Must live as long as every window, because ToastActions::install receives its address once
    // in initTestCase.
    RecordingActions actions;
    // Absolute path of the test sync folder. Data rows write it as S, and texts() and links()
    // expand that before use.
    QString syncRoot;
    // QPointer lets cleanup cope with windows already destroyed during a case, since they read as
    // null.
    QList<QPointer<ToastWnd>> toasts;
};

void TestToastWnd::initTestCase()
{
    // The last path component of this folder is what shortFolderName is expected to return for a
    // lone slash, so texts naming the root show it.
    syncRoot = TestEnvironment::instance()->makeFolder(QStringLiteral("sync/Tavo vado"));
    // Ties kUser to the sync root, so formatText can resolve slash-relative shared paths and the
    // DriveFull text for this user. Switching to another id makes the DriveFull text empty.
    QVERIFY(SyncDatabase::instance()->insertDiskUser(QStringLiteral("disk1"), kUser, QStringLiteral("dev1"),
                                                     syncRoot));
    // Web links are accepted only on this host and port; links() checks refusal for another host,
    // another port and an address with a user part.
    ConfigStore::instance()->setValue(QString::fromLatin1(ConfigKey::WebRootUrl),
                                      QStringLiteral("http://web.tavo.test:8080"));
    // Every ToastWnd built afterwards reports link clicks to actions instead of opening anything.
    ToastActions::install(&actions);
}

void TestToastWnd::init()
{
    actions.user = kUser;
    actions.calls.clear();
    // Reset because showNotificationOff turns toasts off; without this reset, a later case would
    // get no items at all.
    ConfigStore::instance()->setValue(QStringLiteral("ShowNotification"), QStringLiteral("true"));
}

void TestToastWnd::cleanup()
{
    // Deleting a null pointer is a no-op, so a window already freed during the case is skipped
    // without a check.
    for (const QPointer<ToastWnd> &toast : std::as_const(toasts))
        delete toast.data();
    toasts.clear();
}

ToastWnd *TestToastWnd::makeToast()
{
    auto *toast = new ToastWnd();
    // Slide length in milliseconds. Keeping it at 1 ms lets additions and removals finish almost
    // at once; the cases that test what happens during a slide raise it to 400.
    toast->m_animationMs = 1;
    toasts << toast;
    return toast;
}

// Rows sit on both sides of each cut-off. A folder name of 23 characters stays whole, while 24
// becomes its first 10, three dots and its last 10. A file base of 17 stays whole, while 18
// becomes its first 7, dots and last 7 with the suffix kept. A text of 14 stays, while 15 becomes
// its first 14 plus dots.
void TestToastWnd::shorteners_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    // A lone slash names the sync root, shown by the root folder's own name.
    QTest::newRow("root folder") << "folder" << "/" << "Tavo vado";
    QTest::newRow("folder of 23 characters") << "folder" << "/a/abcdefghijklmnopqrstuvw" << "abcdefghijklmnopqrstuvw";
    QTest::newRow("folder of 24 characters") << "folder" << "/a/abcdefghijklmnopqrstuvwx" << "abcdefghij...opqrstuvwx";
    // A trailing slash is ignored, so the last real component is shown.
    QTest::newRow("folder with trailing slash") << "folder" << "/a/photos/" << "photos";
    QTest::newRow("file base of 17") << "file" << "/x/abcdefghijklmnopq.txt" << "abcdefghijklmnopq.txt";
    QTest::newRow("file base of 18") << "file" << "/x/abcdefghijklmnopqr.txt" << "abcdefg...lmnopqr.txt";
    // Only the text after the last dot counts as the suffix. The base abcdefghijklmnop.tar has 20
    // characters, so it becomes abcdefg, three dots and its last seven, nop.tar, and then .gz
    // follows.
    QTest::newRow("two suffixes keep the last whole") << "file" << "/x/abcdefghijklmnop.tar.gz"
                                                       << "abcdefg...nop.tar.gz";
    QTest::newRow("text of 14") << "text" << "abcdefghijklmn" << "abcdefghijklmn";
    QTest::newRow("text of 15") << "text" << "abcdefghijklmno" << "abcdefghijklmn...";
}

void TestToastWnd::shorteners()
{
    QFETCH(QString, kind);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // The kind column picks which static shortener runs; any kind other than folder or file falls
    // through to shortText.
    const QString result = kind == QLatin1String("folder") ? ToastWnd::shortFolderName(input)
                           : kind == QLatin1String("file") ? ToastWnd::shortFileName(input)
                                                           : ToastWnd::shortText(input);
    QCOMPARE(result, expected);
}

// One row per id. Paths lie under a folder with non-ASCII names, so the expected hrefs are
// percent-encoded file URLs. Where the link is not a file, the href column holds the link word,
// and it is empty when there is no link. Each row name starts with the id in hex.
void TestToastWnd::texts_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("arg1");
    QTest::addColumn<QString>("arg2");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("href");   // "S/..." is under the sync folder

    const QString folder = QStringLiteral("/home/u/Tavo vado/사진");
    const QString file = QStringLiteral("/home/u/Tavo vado/문서.txt");
    // Expected hrefs are fully percent-encoded, with the space and the non-ASCII letters escaped,
    // to match the anchor as it reads back.
    const QString folderHref = QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded);
    const QString fileHref = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    using namespace ToastId;
    // addRow returns the new row's data stream, so the column values can be chained straight after
    // it.
    auto row = [](int id, const char *name) -> QTestData & { return QTest::addRow("0x%02x %s", id, name); };

    row(FolderAdded, "folder added") << int(FolderAdded) << folder << "" << "사진 폴더가 추가되었습니다." << folderHref;
    row(FoldersAddedIn, "folders added in") << int(FoldersAddedIn) << folder << "3" << "사진 폴더에 3개 폴더가 추가되었습니다." << folderHref;
    row(FoldersAdded, "folders added") << int(FoldersAdded) << "4" << "" << "4개 폴더가 추가되었습니다." << "";
    row(FileAdded, "file added") << int(FileAdded) << file << "" << "문서.txt가 추가되었습니다." << fileHref;
    row(FilesAddedIn, "files added in") << int(FilesAddedIn) << folder << "2" << "사진 폴더에 2개 파일이 추가되었습니다." << folderHref;
    row(FilesAdded, "files added") << int(FilesAdded) << "5" << "" << "5개 파일이 추가되었습니다." << "";
    // A rename takes the old path first and the new path second; only the new path is linked.
    row(FolderRenamed, "folder renamed") << int(FolderRenamed) << "/home/u/Tavo vado/old" << folder
                                         << "old 폴더가 사진 폴더로 변경되었습니다." << folderHref;
    row(FoldersRenamedIn, "folders renamed in") << int(FoldersRenamedIn) << folder << "2" << "사진 폴더의 2개 폴더이름이 변경되었습니다." << folderHref;
    row(FoldersRenamed, "folders renamed") << int(FoldersRenamed) << "6" << "" << "6개 폴더이름이 변경되었습니다." << "";
    row(FileRenamed, "file renamed") << int(FileRenamed) << "/home/u/Tavo vado/a.txt" << file
                                     << "a.txt (이)가 문서.txt(으)로 변경되었습니다." << fileHref;
    row(FilesRenamedIn, "files renamed in") << int(FilesRenamedIn) << folder << "7" << "사진 폴더의 7개 파일이름이 수정되었습니다." << folderHref;
    row(FilesRenamed, "files renamed") << int(FilesRenamed) << "8" << "" << "8개 파일이름이 수정되었습니다." << "";
    row(FileModified, "file modified") << int(FileModified) << file << "" << "문서.txt (이)가 수정되었습니다." << fileHref;
    row(FilesModifiedIn, "files modified in") << int(FilesModifiedIn) << folder << "2" << "사진 폴더의 2개 파일이 수정되었습니다." << folderHref;
    row(FilesModified, "files modified") << int(FilesModified) << "9" << "" << "9개 파일이 수정되었습니다." << "";
    // A deleted folder or file gets no link, while the plural deletion rows still link the folder
    // the deletions happened in.
    row(FolderDeleted, "folder deleted") << int(FolderDeleted) << folder << "" << "사진 폴더가 삭제되었습니다." << "";
    row(FoldersDeletedIn, "folders deleted in") << int(FoldersDeletedIn) << folder << "2" << "사진 폴더의 2개 폴더가 삭제되었습니다." << folderHref;
    row(FoldersDeleted, "folders deleted") << int(FoldersDeleted) << "3" << "" << "3개 폴더가 삭제되었습니다." << "";
    row(FileDeleted, "file deleted") << int(FileDeleted) << file << "" << "문서.txt (이)가 삭제되었습니다." << "";
    row(FilesDeletedIn, "files deleted in") << int(FilesDeletedIn) << folder << "2" << "사진 폴더의 2개 파일이 삭제되었습니다." << folderHref;
    row(FilesDeleted, "files deleted") << int(FilesDeleted) << "3" << "" << "3개 파일이 삭제되었습니다." << "";
    // The first argument has 15 characters, one more than the shortText limit, so it is cut to 14
    // characters plus three dots. The second argument is the invitation key and does not appear in
    // the text; the link is the OpenWeb word.
    row(ShareInvite, "share invite") << int(ShareInvite) << "김철수와친구들의공유폴더입니다" << "key1"
                                     << "김철수와친구들의공유폴더입니...(이)의 공유초대가 도착하였습니다." << "OpenWeb";
    row(ShareInvites, "share invites") << int(ShareInvites) << "2" << "" << "2개 공유초대가 도착하였습니다." << "OpenWeb";
    // Shared paths are relative to the sync root. The text names only the last part, while the
    // href, written S/, is expanded onto syncRoot in texts().
    row(ShareAccepted, "share accepted") << int(ShareAccepted) << "영희" << "/공유"
                                         << "영희 (이)가 공유 폴더의 공유초대를 수락하였습니다." << "S/공유";
    row(ShareCancelledBy, "share cancelled by") << int(ShareCancelledBy) << "영희" << "/공유"
                                                << "영희 (이)가 공유 폴더의 공유를 해제하였습니다." << "";
    row(ShareCancelled, "share cancelled") << int(ShareCancelled) << "/공유" << "" << "공유 폴더의 공유가 해제되었습니다." << "S/공유";
    // A lone slash names the sync root itself, so the text shows the root's folder name and the
    // link points to the root.
    row(ShareRefused, "share refused") << int(ShareRefused) << "영희" << "/" << "영희 (이)가 Tavo vado 폴더의 공유초대를 거절하였습니다." << "S";
    row(QuotaUploadStopped, "quota upload") << int(QuotaUploadStopped) << "" << "" << "Tavo vado의 50GB 용량이 초과해 올리기가 중지되었습니다." << "";
    row(DiskFullDownloadStopped, "disk full download") << int(DiskFullDownloadStopped) << "" << "" << "컴퓨터 저장공간이 부족해 내려받기가 중지되었습니다." << "";
    // An id with no text rule formats to Unknown and has no link, whatever arguments it is given.
    row(SyncStarted, "no rule") << int(SyncStarted) << "" << "" << "Unknown" << "";
    // Newlines in a template survive; texts() maps QTextDocument's line separator back to a
    // newline before comparing.
    row(IpChanged, "ip changed") << int(IpChanged) << "" << ""
                                 << "IP변경이 감지되어 싱크가 중지되었습니다.\n안전한 이용을 위해 다시 한번 아이디 인증을 해 주세요." << "";
    // arg1 is inserted into the sentence, and arg2 becomes the href that links() later clicks.
    row(LoginExpired, "login expired") << int(LoginExpired) << "아이디확인" << "AuthDialog"
                                       << "로그인 인증이 만료되었거나 비밀번호가 변경되었습니다. 다시 한번 아이디확인을 해 주세요." << "AuthDialog";
    row(AccessFailed, "no rule") << int(AccessFailed) << file << "" << "Unknown" << "";
    row(ServerErrorOn, "no rule") << int(ServerErrorOn) << file << "" << "Unknown" << "";
    row(ConnectionUnstable, "connection") << int(ConnectionUnstable) << "ServerError" << "" << "현재 Tavo vado 연결이 원활하지 않습니다." << "";
    row(InternalError, "internal") << int(InternalError) << "" << "" << "내부 오류가 발생 했습니다." << "";
    row(QuotaExceeded, "quota exceeded") << int(QuotaExceeded) << "" << ""
                                         << "웹저장용량 초과\nTavo vado의 50GB 용량이 초과해 올리기가 중지되었습니다." << "";
    row(UpdateAvailable, "update") << int(UpdateAvailable) << "update" << "" << "업데이트 사항이 있습니다. 업데이트를 진행하시겠습니까?" << "update";
    row(FileNameTooLong, "file name long") << int(FileNameTooLong) << file << "" << "문서.txt의 이름이 길어 추가되지 못했습니다." << "";
    row(FileNamesTooLong, "file names long") << int(FileNamesTooLong) << "12" << "" << "12개 파일의 이름이 길어 추가되지 못했습니다." << "";
    row(FolderNameTooLong, "folder name long") << int(FolderNameTooLong) << folder << "" << "사진의 이름이 길어 추가되지 못했습니다." << "";
    row(FolderNamesTooLong, "folder names long") << int(FolderNamesTooLong) << "2" << "" << "2개 폴더의 이름이 길어 추가되지 못했습니다." << "";
    row(UnsyncedFromWeb, "unsynced from web") << int(UnsyncedFromWeb) << "" << "" << "웹에서 이 PC와의 싱크를 해제하였습니다." << "";
    // The notice address is not the link itself. The link is the LoginNoti word, and clicking it
    // opens the address only when it is on the configured web host.
    row(ServiceMaintenance, "maintenance") << int(ServiceMaintenance) << "http://web.tavo.test:8080/n/1" << ""
                                           << "Tavo vado 서비스가 잠시 점검 중입니다.\n공지 보기" << "LoginNoti";
    row(CloudReset, "cloud reset") << int(CloudReset) << "" << "" << "vado가 초기화되었습니다." << "";
    row(TooManyItems, "too many") << int(TooManyItems) << "" << ""
                                  << "한 위치에 생성할 수 있는 파일(폴더)개수를 초과하였습니다.\n10,000개 이상의 파일(폴더)는 싱크되지 않습니다." << "";
    // Two paths: the sentence names both, but only the folder in arg1 is linked.
    row(ShareRestrictedFile, "restricted file") << int(ShareRestrictedFile) << folder << file
                                                << "사진 폴더의 문서.txt는 공유가 제한되어 싱크되지 않았습니다." << folderHref;
    row(ShareRestrictedFilesIn, "restricted files in") << int(ShareRestrictedFilesIn) << folder << "4"
                                                       << "사진 폴더의 4개 파일은 공유가 제한되어 싱크되지 않았습니다." << folderHref;
    row(ShareRestrictedFiles, "restricted files") << int(ShareRestrictedFiles) << "4" << "" << "4개 파일은 공유가 제한되어 싱크되지 않았습니다." << "";
    row(NewNotice, "notice") << int(NewNotice) << "http://web.tavo.test:8080/n/2" << "" << "새로운 공지사항을 확인해주세요. 공지 보기" << "LoginNoti";
    row(FileInUse, "in use") << int(FileInUse) << file << "" << "문서.txt (이)가 편집중이어서 싱크되지 않았습니다." << "";
    row(ProxySettingsInvalid, "proxy") << int(ProxySettingsInvalid) << "" << ""
                                       << "프록시 설정값이 입력되지 않았거나 잘못되었습니다.\n다시 확인해 주세요." << "";
    row(FileLocked, "locked") << int(FileLocked) << file << "" << "문서.txt (은)는 잠김파일이어서 싱크되지 않았습니다." << "";
    row(SyncError, "sync error") << int(SyncError) << "" << ""
                                 << "싱크중 오류가 발생하였습니다.\n해결을 위해 싱크를 다시 설정해주시기 바랍니다." << "";
    // A custom text is shown exactly as given, so its markup ends up in the plain text instead of
    // being rendered.
    row(CustomText, "custom text") << int(CustomText) << "<b>점검</b> & 안내" << "" << "<b>점검</b> & 안내" << "";
    row(0x44, "no such id") << 0x44 << "x" << "y" << "Unknown" << "";
    row(0x58, "beyond the table") << 0x58 << "" << "" << "Unknown" << "";

    // Names from the server or the disk are shown as they are, never as markup.
    // (A name holds no slash, so the markup here has none either.)
    row(FolderAdded, "markup in a name") << int(FolderAdded) << "/home/u/<b>x<b>" << ""
                                         << "<b>x<b> 폴더가 추가되었습니다." << QUrl::fromLocalFile("/home/u/<b>x<b>").toString(QUrl::FullyEncoded);
    // The ampersand and double quote appear literally in the text; the href is whatever QUrl
    // builds for that path.
    row(FileAdded, "ampersand and quote") << int(FileAdded) << "/home/u/a&b\".txt" << "" << "a&b\".txt가 추가되었습니다."
                                          << QUrl::fromLocalFile("/home/u/a&b\".txt").toString(QUrl::FullyEncoded);
    // The dot-dot path is not resolved: the text names only its last part, and the href keeps the
    // dot-dot under syncRoot. links() checks that clicking such a path is refused.
    row(ShareAccepted, "dot-dot in a shared folder") << int(ShareAccepted) << "<i>who</i>" << "../../etc"
                                                     << "<i>who</i> (이)가 etc 폴더의 공유초대를 수락하였습니다." << "S/../../etc";
    // A count argument is inserted literally, markup and all.
    row(FilesAdded, "markup as a count") << int(FilesAdded) << "<img src=x>" << "" << "<img src=x>개 파일이 추가되었습니다." << "";
}

void TestToastWnd::texts()
{
    QFETCH(int, id);
    QFETCH(QString, arg1);
    QFETCH(QString, arg2);
    QFETCH(QString, text);
    QFETCH(QString, href);
    // S stands for syncRoot itself and S/ for a path below it; mid(1) drops the S but keeps the
    // slash, so S/x becomes syncRoot followed by /x.
    if (href == QLatin1String("S"))
        href = QUrl::fromLocalFile(syncRoot).toString(QUrl::FullyEncoded);
    else if (href.startsWith(QLatin1String("S/")))
        href = QUrl::fromLocalFile(syncRoot + href.mid(1)).toString(QUrl::FullyEncoded);

    ToastWnd *toast = makeToast();
    const Shown shown = render(*toast, id, arg1, arg2);
    QString seen = shown.text;
    // QTextDocument stores a line break as U+2028, so it is mapped back to a newline and rows can
    // write plain newlines.
    QCOMPARE(seen.replace(QChar::LineSeparator, QLatin1Char('\n')), text);
    QCOMPARE(shown.hrefs, href.isEmpty() ? QStringList() : QStringList{href});
}

// Counts the ids from 0 to 0x60 that have a non-empty template; adding or removing a template
// changes the count of 56. Rich-text templates are recognised by their leading doctype.
void TestToastWnd::templates()
{
    ToastWnd *toast = makeToast();
    int count = 0;
    // The loop runs beyond the last named id, so ids above it are also asked for and must give an
    // empty template.
    for (int id = 0; id <= 0x60; ++id)
        count += toast->textTemplate(id).isEmpty() ? 0 : 1;
    QCOMPARE(count, 56);
    QCOMPARE(toast->textTemplate(ToastId::QuotaExceeded),
             QStringLiteral("웹저장용량 초과\nTavo vado의 50GB 용량이 초과해 올리기가 중지되었습니다."));
    QVERIFY(toast->textTemplate(ToastId::FolderAdded).startsWith(QLatin1String("<!DOCTYPE")));
    QVERIFY(toast->textTemplate(0x44).isEmpty());
}

// With no drive passed, the DriveFull text names the drive of the current user's sync folder; for
// a user without one, formatText returns an empty string. Adding that empty toast still puts an
// item on the stack.
void TestToastWnd::driveFullWithoutFolder()
{
    ToastWnd *toast = makeToast();
    // Only the ending is compared, because the drive part is taken from where syncRoot lies.
    QVERIFY(toast->formatText(ToastId::DriveFull, QString(), QString())
                .endsWith(QStringLiteral(" 드라이브의 저장공간이 부족하여 싱크가 중지되었습니다.")));
    // No disk user was registered under this id in initTestCase.
    actions.user = QStringLiteral("nobody");
    QCOMPARE(toast->formatText(ToastId::DriveFull, QString(), QString()), QString());
    // A drive the pass names is named, whatever the sync folder's.
    QCOMPARE(toast->formatText(ToastId::DriveFull, QStringLiteral("/mnt/stick"), QString()),
             QStringLiteral("/mnt/stick 드라이브의 저장공간이 부족하여 싱크가 중지되었습니다."));
    // actions.user is still the unregistered id here, so this item's text is the empty one.
    toast->addChildItem(ToastId::DriveFull);
    QCOMPARE(toast->items().size(), 1);   // an empty toast is still shown
}

// Eleven custom texts go in. The stack keeps ten, dropping the first, and the dropped item is
// deleted later, so the check waits with QTRY_VERIFY. The newest item sits highest on screen.
void TestToastWnd::capDropsOldest()
{
    ToastWnd *toast = makeToast();
    QList<QPointer<NotifyTextWnd>> added;
    for (int i = 1; i <= 11; ++i) {
        toast->addChildItem(ToastId::CustomText, QStringLiteral("toast %1").arg(i));
        // A QPointer turns null once its item is destroyed, which is how the freeing is observed.
        added << toast->items().constLast();
    }
    QCOMPARE(toast->items().size(), 10);
    QCOMPARE(toast->items().first()->browser()->toPlainText(), QStringLiteral("toast 2"));
    QTRY_VERIFY(added.first().isNull());   // the dropped item is freed
    QVERIFY(toast->isVisible());
    // Newest at the top, oldest lowest.
    QVERIFY(toast->items().constLast()->y() < toast->items().first()->y());
}

// The filter compares with the last toast raised; each repeat below comes
// after the first one's item has left the stack, which shows a line once.
void TestToastWnd::repeatFilter()
{
    ToastWnd *toast = makeToast();
    using namespace ToastId;
    // After LoginExpired and then CloudReset, the first item is removed. The next LoginExpired
    // therefore differs from the last toast raised and is added, giving two items.
    toast->addChildItem(LoginExpired, QStringLiteral("아이디확인"), QStringLiteral("AuthDialog"));
    toast->addChildItem(CloudReset);
    toast->onRemoveChildItem(toast->items().first());
    toast->addChildItem(LoginExpired, QStringLiteral("아이디확인"), QStringLiteral("AuthDialog"));
    QCOMPARE(toast->items().size(), 2);   // another toast came between
    toast->onRemoveChildItem(toast->items().constLast());
    // The last toast raised was this same LoginExpired, so it is dropped and only CloudReset
    // remains.
    toast->addChildItem(LoginExpired, QStringLiteral("아이디확인"), QStringLiteral("AuthDialog"));
    QCOMPARE(toast->items().size(), 1);   // the very last one again: filtered
    toast->onRemoveChildItem(toast->items().first());
    // After the removal above the stack is empty, and CloudReset differs from the last raised
    // toast, so it is shown again.
    toast->addChildItem(CloudReset);
    QCOMPARE(toast->items().size(), 1);
    QCOMPARE(toast->items().first()->browser()->toPlainText(), QStringLiteral("vado가 초기화되었습니다."));
    toast->addChildItem(FilesAdded, QStringLiteral("3"));
    toast->onRemoveChildItem(toast->items().first());
    toast->addChildItem(FilesAdded, QStringLiteral("3"));   // outside the filtered range: shown again
    QCOMPARE(toast->items().size(), 1);
    toast->onRemoveChildItem(toast->items().first());
    QVERIFY(!toast->isVisible());
    // The stack is empty and the window hidden, yet FilesAdded, the last toast raised, is added
    // again, because the filter does not cover this id.
    toast->addChildItem(FilesAdded, QStringLiteral("3"));
    QCOMPARE(toast->items().size(), 1);
    toast->addChildItem(ServiceMaintenance, QStringLiteral("http://web.tavo.test:8080/n"));
    // This second identical maintenance notice is filtered, leaving one FilesAdded item and one
    // maintenance item.
    toast->addChildItem(ServiceMaintenance, QStringLiteral("http://web.tavo.test:8080/n"));
    QCOMPARE(toast->items().size(), 2);
}

// Both spellings must turn toasts off, so the setting is expected to be compared without regard to
// case.
void TestToastWnd::showNotificationOff_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("false") << "false";
    QTest::newRow("FALSE") << "FALSE";
}

void TestToastWnd::showNotificationOff()
{
    QFETCH(QString, value);
    ToastWnd *toast = makeToast();
    // Set after init() has run, so only this case runs with toasts turned off.
    ConfigStore::instance()->setValue(QStringLiteral("ShowNotification"), value);
    toast->addChildItem(ToastId::LoginExpired, QStringLiteral("a"), QStringLiteral("b"));
    QCOMPARE(toast->items().size(), 0);
    QVERIFY(!toast->isVisible());
    // Nothing was recorded as the last toast: the same toast shows once allowed.
    ConfigStore::instance()->setValue(QStringLiteral("ShowNotification"), QStringLiteral("true"));
    toast->addChildItem(ToastId::LoginExpired, QStringLiteral("a"), QStringLiteral("b"));
    QCOMPARE(toast->items().size(), 1);
}

// With auto-hide at 50 ms, the FilesAdded item leaves and is freed. The CloudReset item is sticky,
// runs no timer and stays, so the window stays visible.
void TestToastWnd::autoHideAndSticky()
{
    ToastWnd *toast = makeToast();
    toast->m_autoHideMs = 50;
    toast->addChildItem(ToastId::CloudReset);             // sticky
    toast->addChildItem(ToastId::FilesAdded, QStringLiteral("3"));   // goes after its time
    QCOMPARE(toast->items().size(), 2);
    QVERIFY(toast->items().first()->isSticky());
    QVERIFY(!toast->items().first()->isAutoHideRunning());
    QPointer<NotifyTextWnd> passing = toast->items().constLast();
    // The timeout is generous because the removal waits for the timer and then the slide.
    QTRY_COMPARE_WITH_TIMEOUT(toast->items().size(), 1, 5000);
    QTRY_VERIFY(passing.isNull());
    // Waits twice the auto-hide time to show that the sticky item never starts a timer of its own.
    QTest::qWait(100);
    QCOMPARE(toast->items().size(), 1);   // the sticky one stays
    QVERIFY(toast->isVisible());
}

// QuotaExceeded and TooManyItems count as sync-bound and CloudReset does not, so onSynced removes
// two items and keeps CloudReset.
void TestToastWnd::syncBoundItems()
{
    ToastWnd *toast = makeToast();
    using namespace ToastId;
    toast->addChildItem(QuotaExceeded);
    toast->addChildItem(CloudReset);
    toast->addChildItem(TooManyItems);
    QCOMPARE(toast->syncItemCount(), 2);
    toast->onSynced();
    QCOMPARE(toast->items().size(), 1);
    QCOMPARE(toast->items().first()->browser()->toPlainText(), QStringLiteral("vado가 초기화되었습니다."));
    QCOMPARE(toast->syncItemCount(), 0);

    // After the user closed the window the list is emptied and it stays hidden.
    toast->addChildItem(FileInUse, QStringLiteral("/x/a.txt"));
    // Closing empties the lists, so a later onSynced has nothing to remove and must not bring the
    // window back.
    toast->close();
    QVERIFY(!toast->isVisible());
    toast->onSynced();
    QVERIFY(!toast->isVisible());
    QCOMPARE(toast->syncItemCount(), 0);
}

// Invite items are tracked by their key, arg2. A second invite with key k1 is added as a new item,
// giving three items, while the key now refers only to the newer invite. Removing k1 therefore
// takes the newer invite away and leaves the first one, whose text starts with its own name.
void TestToastWnd::keyedItems()
{
    ToastWnd *toast = makeToast();
    using namespace ToastId;
    toast->addChildItem(ShareInvite, QStringLiteral("철수"), QStringLiteral("k1"));
    toast->addChildItem(CloudReset);
    toast->addChildItem(ShareInvite, QStringLiteral("영희"), QStringLiteral("k1"));   // replaces the key
    QCOMPARE(toast->items().size(), 3);
    QCOMPARE(toast->keyedItemCount(), 1);

    toast->removeItemByKey(QStringLiteral("unknown"));   // only re-lays the stack
    QCOMPARE(toast->items().size(), 3);

    toast->removeItemByKey(QStringLiteral("k1"));
    QCOMPARE(toast->items().size(), 2);
    QVERIFY(toast->items().first()->browser()->toPlainText().startsWith(QStringLiteral("철수")));
    QCOMPARE(toast->keyedItemCount(), 0);

    toast->removeItemByKey(QStringLiteral("k1"));   // gone: re-lay only
    QCOMPARE(toast->items().size(), 2);
}

// close() hides the window, empties the item, key and sync-bound lists, and frees the items later.
// A removeItemByKey afterwards must find no stale key, and the next addition shows the window
// again.
void TestToastWnd::closeClearsAndFrees()
{
    ToastWnd *toast = makeToast();
    toast->addChildItem(ToastId::ShareInvite, QStringLiteral("철수"), QStringLiteral("k1"));
    toast->addChildItem(ToastId::QuotaExceeded);
    QPointer<NotifyTextWnd> first = toast->items().first();
    QVERIFY(toast->isVisible());
    toast->close();
    QVERIFY(!toast->isVisible());
    QCOMPARE(toast->items().size(), 0);
    QCOMPARE(toast->keyedItemCount(), 0);
    QCOMPARE(toast->syncItemCount(), 0);
    QTRY_VERIFY(first.isNull());
    // A withdrawn invitation after the close touches nothing freed.
    toast->removeItemByKey(QStringLiteral("k1"));
    QVERIFY(!toast->isVisible());

    // The next toast pops the window up again.
    toast->addChildItem(ToastId::CloudReset);
    QVERIFY(toast->isVisible());
    QCOMPARE(toast->items().size(), 1);
}

void TestToastWnd::lastItemRemovalHidesWindow()
{
    ToastWnd *toast = makeToast();
    toast->addChildItem(ToastId::CloudReset);
    toast->addChildItem(ToastId::TooManyItems);
    toast->onRemoveChildItem(toast->items().first());
    QCOMPARE(toast->items().size(), 1);
    QVERIFY(toast->isVisible());
    // The end of the last item's hide animation removes it, and with the stack empty the window
    // hides.
    toast->items().first()->onHideAnimation();
    QVERIFY(!toast->isVisible());
    QCOMPARE(toast->items().size(), 0);
}

// The end of a pass takes the sync-bound item away while the stack still
// slides; the removal waits for the slide, and the other item leaves during
// that wait (its time ran out, its link was clicked). No empty frame stays.
void TestToastWnd::emptiedDuringAnimationCloses()
{
    ToastWnd *toast = makeToast();
    // The long slide keeps onSynced waiting when the zero-delay timer fires and removes the other
    // item.
    toast->m_animationMs = 400;
    toast->addChildItem(ToastId::CloudReset);
    toast->addChildItem(ToastId::TooManyItems);   // ends with the pass
    QVERIFY(toast->isVisible());
    QPointer<NotifyTextWnd> other = toast->items().first();
    // No event loop runs before onSynced, so this fires inside the wait onSynced makes for the
    // slide.
    QTimer::singleShot(0, toast, [toast, other] { toast->onRemoveChildItem(other.data()); });
    toast->onSynced();
    QVERIFY2(!toast->isVisible(), "an empty toast window stayed on the screen");
    QCOMPARE(toast->items().size(), 0);
    // Longer than the 400 ms slide.
    QTest::qWait(500);   // the slide has ended: nothing pops up again
    QVERIFY(!toast->isVisible());

    // The next toast pops up as usual.
    toast->addChildItem(ToastId::FilesAdded, QStringLiteral("3"));
    QVERIFY(toast->isVisible());
    QCOMPARE(toast->items().size(), 1);
}

namespace {

// A toast of the table below, by a word: "bound" is one the end of a pass
// takes away; any other word is a custom text showing that word.
void raise(ToastWnd *toast, const QString &word)
{
    if (word == QLatin1String("bound"))
        toast->addChildItem(ToastId::TooManyItems);
    else
        toast->addChildItem(ToastId::CustomText, word);
}

// The reverse of raise: the TooManyItems text is recognised by its fixed opening and mapped back
// to bound, and any other item is a custom text whose plain text is its word.
QString wordOf(NotifyTextWnd *item)
{
    const QString text = item->browser()->toPlainText();
    return text.startsWith(QStringLiteral("한 위치에")) ? QStringLiteral("bound") : text;
}

QStringList wordsOf(const ToastWnd *toast)
{
    QStringList words;
    for (NotifyTextWnd *item : toast->items())
        words << wordOf(item);
    return words;
}

// Returns the first item showing the word, or null when none does; the remove step passes it on
// unchanged.
NotifyTextWnd *itemShowing(const ToastWnd *toast, const QString &word)
{
    for (NotifyTextWnd *item : toast->items()) {
        if (wordOf(item) == word)
            return item;
    }
    return nullptr;
}

// One step of the table: "add <word>", "synced", "remove <word>" (the stack
// told to remove that item), "autohide <word>" (its time ran out), "close"
// (the close cross).
void act(ToastWnd *toast, const QString &step)
{
    // section with index 1 and no end takes everything after the first space; for synced and close
    // the word is empty and unused.
    const QString word = step.section(QLatin1Char(' '), 1);
    if (step.startsWith(QLatin1String("add ")))
        raise(toast, word);
    else if (step == QLatin1String("synced"))
        toast->onSynced();
    else if (step.startsWith(QLatin1String("remove ")))
        toast->onRemoveChildItem(itemShowing(toast, word));
    else if (step.startsWith(QLatin1String("autohide ")))
        itemShowing(toast, word)->onHideAnimation();
    else if (step == QLatin1String("close"))
        toast->close();
    else
        QFAIL(qPrintable(QStringLiteral("no such step: ") + step));
}

} // namespace

void TestToastWnd::holdsWhatArrivesDuringTheSlide_data()
{
    QTest::addColumn<QStringList>("shown");     // raised before, the last one still sliding
    QTest::addColumn<QString>("step");          // waits for that slide
    QTest::addColumn<QStringList>("meanwhile"); // arrives during the wait
    QTest::addColumn<QStringList>("during");    // the stack once those have arrived
    QTest::addColumn<QStringList>("after");

    QTest::newRow("a toast during another's update")
        << QStringList{"a"} << "add b" << QStringList{"add c"} << QStringList{"a", "b"}
        << QStringList{"a", "b", "c"};
    // The pass ends while the bound item is still being added. Its removal is held until the add
    // has finished, so the bound item is still seen during the wait and is gone afterwards.
    QTest::newRow("the end of a pass during the update of the item it takes")
        << QStringList{"a"} << "add bound" << QStringList{"synced"} << QStringList{"a", "bound"}
        << QStringList{"a"};
    // Arrivals during onSynced's wait run afterwards and in order: c and a new bound item are
    // added, and the second synced removes that bound item, leaving a and c.
    QTest::newRow("the next pass's toasts during the end of a pass")
        << QStringList{"a", "bound"} << "synced" << QStringList{"add c", "add bound", "synced"}
        << QStringList{"a"} << QStringList{"a", "c"};
    // The auto-hide of a is held until b has been added, so a is still seen during the wait and
    // has left afterwards.
    QTest::newRow("an item's auto-hide during a toast's update")
        << QStringList{"a", "x"} << "add b" << QStringList{"autohide a"} << QStringList{"a", "x", "b"}
        << QStringList{"x", "b"};
    // Both removals find x still on the stack, because they are held. The second one runs after x
    // has left and must change nothing.
    QTest::newRow("an item asked away twice, the second time after it left")
        << QStringList{"a", "x"} << "add b" << QStringList{"remove x", "remove x"}
        << QStringList{"a", "x", "b"} << QStringList{"a", "b"};
    // close takes effect at once and empties the stack. The held removal of a then finds nothing
    // to do, and the held add of c shows c alone.
    QTest::newRow("the window closed while a removal waits: it takes nothing later")
        << QStringList{"a"} << "add b" << QStringList{"autohide a", "close", "add c"}
        << QStringList{} << QStringList{"c"};
}

// What reaches the stack while it waits for its slide in a nested event
// loop (another sync result, an item's removal) runs after the operation
// under way, in order: never inside another item's update, and an item that
// left meanwhile is not touched again.
void TestToastWnd::holdsWhatArrivesDuringTheSlide()
{
    QFETCH(QStringList, shown);
    QFETCH(QString, step);
    QFETCH(QStringList, meanwhile);
    QFETCH(QStringList, during);
    QFETCH(QStringList, after);

    ToastWnd *toast = makeToast();
    toast->m_animationMs = 400;
    for (const QString &word : std::as_const(shown))
        raise(toast, word);
    QList<QPointer<NotifyTextWnd>> before;
    for (NotifyTextWnd *item : toast->items())
        before << item;

    bool stepReturned = false;
    bool ranInTheWait = false;
    QStringList seenDuring;
    // The first event the step's wait delivers.
    QTimer::singleShot(0, toast, [&] {
        ranInTheWait = !stepReturned;
        for (const QString &other : std::as_const(meanwhile))
            act(toast, other);
        seenDuring = wordsOf(toast);
    });
    act(toast, step);
    stepReturned = true;
    QVERIFY2(ranInTheWait, "the step did not wait for the slide");
    QCOMPARE(seenDuring, during);
    QCOMPARE(wordsOf(toast), after);
    // The window must be visible exactly when items remain.
    QCOMPARE(toast->isVisible(), !after.isEmpty());

    // Items that left are freed, the others live on.
    QTest::qWait(500);
    // A QPointer that is still set means its item lives, which is allowed only for items still on
    // the stack.
    for (const QPointer<NotifyTextWnd> &item : std::as_const(before)) {
        if (item)
            QVERIFY2(toast->items().contains(item.data()), "an item that left the stack was not freed");
    }
    QCOMPARE(wordsOf(toast), after);
    // The stack goes on as usual.
    raise(toast, QStringLiteral("z"));
    QCOMPARE(wordsOf(toast), after + QStringList{"z"});
}

void TestToastWnd::showsALineOnce_data()
{
    // Each entry is the id as a decimal number, a colon and arg1, optionally followed by a colon
    // and arg2.
    QTest::addColumn<QStringList>("raised");   // id:arg1
    QTest::addColumn<int>("items");

    const QString full = QString::number(ToastId::DriveFull) + QLatin1Char(':');
    const QString added = QString::number(ToastId::FileAdded) + QLatin1Char(':');
    const QString invite = QString::number(ToastId::ShareInvite) + QLatin1Char(':');
    // DriveFull for the same drive four times, between three different file additions: the drive
    // line is added once, so seven toasts give four items.
    QTest::newRow("the low-space line of every pass")
        << QStringList{full + "/mnt/a", added + "/s/x", full + "/mnt/a", added + "/s/y", full + "/mnt/a",
                       added + "/s/z", full + "/mnt/a"}
        << 4;
    // The same file line is raised again while it is still shown, so two items remain.
    QTest::newRow("a file's line again") << QStringList{added + "/s/x", full + "/mnt/a", added + "/s/x"} << 2;
    // Controls.
    QTest::newRow("another drive's line") << QStringList{full + "/mnt/a", added + "/s/x", full + "/mnt/b"} << 3;
    // Same name, different keys: the invitations read alike but both are added, giving three
    // items.
    QTest::newRow("invitations to two folders that read alike")
        << QStringList{invite + "철수:k1", added + "/s/x", invite + "철수:k2"} << 3;
}

// A line the stack shows already is not added to it again.
void TestToastWnd::showsALineOnce()
{
    QFETCH(QStringList, raised);
    QFETCH(int, items);
    ToastWnd *toast = makeToast();
    for (const QString &toastText : std::as_const(raised)) {
        const QStringList parts = toastText.split(QLatin1Char(':'));
        // Splitting on a colon gives the id, arg1 and possibly arg2; value() returns an empty
        // string for a missing part.
        toast->addChildItem(parts.at(0).toInt(), parts.value(1), parts.value(2));
    }
    QStringList shown;
    for (NotifyTextWnd *item : toast->items())
        shown << item->browser()->toPlainText();
    // On failure, the message lists the shown texts joined by a bar.
    QVERIFY2(toast->items().size() == items, qPrintable(shown.join(QStringLiteral(" | "))));
}

// Markup in folder names and in a custom text reaches each item's browser as plain text, and every
// item still gets a positive height.
void TestToastWnd::hostileTextShownLiterally()
{
    ToastWnd *toast = makeToast();
    toast->addChildItem(ToastId::FolderAdded, QStringLiteral("/home/u/<b>x<b>"));
    toast->addChildItem(ToastId::FolderDeleted, QStringLiteral("/home/u/<b>a&b<i>"));
    toast->addChildItem(ToastId::CustomText, QStringLiteral("<a href=\"file:///etc\">여기</a>"));
    const QList<NotifyTextWnd *> items = toast->items();
    QCOMPARE(items.at(0)->browser()->toPlainText(), QStringLiteral("<b>x<b> 폴더가 추가되었습니다."));
    QCOMPARE(items.at(1)->browser()->toPlainText(), QStringLiteral("<b>a&b<i> 폴더가 삭제되었습니다."));
    QCOMPARE(items.at(2)->browser()->toPlainText(), QStringLiteral("<a href=\"file:///etc\">여기</a>"));
    for (NotifyTextWnd *item : items)
        QVERIFY(item->height() > 0);
}

void TestToastWnd::links_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("arg1");
    QTest::addColumn<QUrl>("clicked");   // empty: the toast's own first link
    QTest::addColumn<QString>("call");   // empty: refused

    // Local links are accepted only inside the sync root. A path outside it, a dot-dot path
    // leaving it, and a sibling whose path starts with the root's path are all refused.
    const QString inside = QStringLiteral("S/사진");
    QTest::newRow("local folder inside") << int(ToastId::FolderAdded) << inside << QUrl() << "local S/사진";
    QTest::newRow("the sync folder itself") << int(ToastId::ShareCancelled) << "/" << QUrl() << "local S";
    QTest::newRow("local folder outside") << int(ToastId::FolderAdded) << "/etc" << QUrl() << "";
    QTest::newRow("dot-dot out of the folder") << int(ToastId::FolderAdded) << "S/../../etc" << QUrl() << "";
    // S2 expands to syncRoot followed by 2, a folder beside the root whose path begins with the
    // root's path.
    QTest::newRow("a sibling with the same prefix") << int(ToastId::FolderAdded) << "S2" << QUrl() << "";
    QTest::newRow("other scheme") << int(ToastId::CloudReset) << "" << QUrl("javascript:alert(1)") << "";
    QTest::newRow("web address on another host") << int(ToastId::CloudReset) << "" << QUrl("http://evil.test/") << "";
    QTest::newRow("open web") << int(ToastId::ShareInvite) << "철수" << QUrl()
                              << "web http://web.tavo.test:8080/disk/Index.tavo";
    // The ServerError link word opens the web root with a notice-list fragment.
    QTest::newRow("server error") << int(ToastId::CloudReset) << "" << QUrl("ServerError")
                                  << "web http://web.tavo.test:8080/disk/Index.tavo#ViewNoticeListCmd:";
    QTest::newRow("notice on the web host") << int(ToastId::NewNotice) << "http://web.tavo.test:8080/notice/7"
                                            << QUrl() << "web http://web.tavo.test:8080/notice/7";
    QTest::newRow("notice elsewhere") << int(ToastId::NewNotice) << "http://evil.test/notice" << QUrl() << "";
    // A notice address must match the web root's host and port and must carry no user part.
    QTest::newRow("notice on another port") << int(ToastId::ServiceMaintenance) << "http://web.tavo.test:9999/n"
                                            << QUrl() << "";
    QTest::newRow("notice with a user part") << int(ToastId::NewNotice) << "http://x@web.tavo.test:8080/n"
                                             << QUrl() << "";
    QTest::newRow("update") << int(ToastId::UpdateAvailable) << "update" << QUrl() << "updater";
    // The auth action receives the current user id rather than anything taken from the link.
    QTest::newRow("sign in again") << int(ToastId::LoginExpired) << "아이디확인" << QUrl("AuthDialog")
                                   << "auth tavouser";
}

void TestToastWnd::links()
{
    QFETCH(int, id);
    QFETCH(QString, arg1);
    QFETCH(QUrl, clicked);
    QFETCH(QString, call);
    // S, S/ and S2 are expanded onto syncRoot; mid(1) drops only the leading S.
    if (arg1 == QLatin1String("S") || arg1.startsWith(QLatin1String("S/")) || arg1.startsWith(QLatin1String("S2")))
        arg1 = syncRoot + arg1.mid(1);
    // Expected local calls name the absolute path, as openLocal records it.
    call.replace(QLatin1String("local S"), QStringLiteral("local ") + syncRoot);

    ToastWnd *toast = makeToast();
    // LoginExpired needs AuthDialog as arg2 to produce its link; every other id is given a fixed
    // key.
    const QString arg2 = id == ToastId::LoginExpired ? QStringLiteral("AuthDialog") : QStringLiteral("k");
    toast->addChildItem(ToastId::CustomText, QStringLiteral("keeper"));   // a second item keeps the window up
    toast->addChildItem(id, arg1, arg2);
    NotifyTextWnd *item = toast->items().constLast();
    if (clicked.isEmpty()) {
        const Shown shown = render(*toast, id, arg1, arg2);
        QVERIFY2(!shown.hrefs.isEmpty(), "the toast has a link");
        clicked = QUrl(shown.hrefs.first());
    }
    // The item is freed after a click, whether or not the click was refused, so the raw pointer is
    // guarded for the last check.
    QPointer<NotifyTextWnd> guard(item);
    item->onAnchorClicked(clicked);
    QCOMPARE(actions.calls, call.isEmpty() ? QStringList() : QStringList{call});
    QCOMPARE(toast->items().size(), 1);   // the clicked item left the stack
    QTRY_VERIFY(guard.isNull());
}


// The moc output included below is needed because the Q_OBJECT class is declared in this source
// file.
TAVO_TEST_MAIN(TestToastWnd)
#include "tst_toastwnd.moc"
