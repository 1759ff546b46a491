// The vocabulary of the toast window: the template of every toast id, the
// argument shorteners and the filling of a template.
#include "ui/tray/toastwnd.h"

#include "common/utility.h"
#include "ui/tray/toastactions.h"
#include "ui/tray/toastid.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QUrl>

namespace {

// Head of a Qt rich-text document: every template built by rich() starts with it, which is what
// isRichText tests, and its one paragraph stays open for the fragment that kRichEnd closes.
const char kRichHead[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
    "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
    "p, li { white-space: pre-wrap; }\n"
    "</style></head><body style=\" font-family:'돋움'; font-size:12px; font-weight:400; font-style:normal;\">\n"
    "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
    "-qt-block-indent:0; text-indent:0px;\">";
const char kRichEnd[] = "</p></body></html>";

// Builds an anchor whose href is target and whose visible text is text; either may hold %N
// placeholders that fill() replaces later, as in the file link most templates start with.
QString link(const char *text, const char *target)
{
    return QStringLiteral("<a href=\"%1\"><span style=\" text-decoration: none; color:#526fe4;\">%2</span></a>")
        .arg(QString::fromUtf8(target), QString::fromUtf8(text));
}

QString black(const char *text)
{
    return QStringLiteral("<span style=\" color:#000000;\">%1</span>").arg(QString::fromUtf8(text));
}

QString plain(const char *text)
{
    return QString::fromUtf8(text);
}

// Used for every template meant to show as rich text; bare templates go through plain() alone.
QString rich(const QString &fragment)
{
    return QString::fromUtf8(kRichHead) + fragment + QString::fromUtf8(kRichEnd);
}

// Fills %1 to %9 in one pass, so that text inside an argument is never
// substituted again.
QString fill(const QString &pattern, const QStringList &arguments)
{
    QString out;
    out.reserve(pattern.size() + 64);
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // Only one digit is read, so "%10" is %1 followed by "0"; a % before a non-digit, before
        // 0, before a number above the argument count, or at the very end is copied as it stands.
        // Trace: pattern "%1 (%2)" with {"%2", "x"} gives "%2 (x)", because the first argument's
        // own "%2" is copied and never read again.
        if (c == QLatin1Char('%') && i + 1 < pattern.size()) {
            const int n = pattern.at(i + 1).digitValue();
            if (n >= 1 && n <= arguments.size()) {
                out += arguments.at(n - 1);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString escaped(const QString &text)
{
    // Replaces <, >, & and " with entities, so a name such as "a<b" cannot open markup inside a
    // toast.
    return text.toHtmlEscaped();
}

// The target of a "file:///%N" link: the local path percent-encoded as a URL
// path without its leading slash, then escaped for the attribute.
QString fileTarget(const QString &path)
{
    const QString encoded = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    if (encoded.startsWith(QLatin1String("file:///")))
        return escaped(encoded.mid(8));
    return escaped(QString::fromLatin1(QUrl::toPercentEncoding(path, "/")));
}

} // namespace

void ToastWnd::initTextTable()
{
    using namespace ToastId;
    const QString fileLink1 = link("%1", "file:///%2");
    // Each id maps to one template with placeholders %1 to %3, whose meaning per id is set by
    // formatText. Templates built with rich() show as rich text and the bare ones as plain text,
    // and formatText escapes arguments only for the rich ones.
    m_texts = {
        {FolderAdded, rich(fileLink1 + plain(" 폴더가 추가되었습니다."))},
        {FoldersAddedIn, rich(fileLink1 + plain(" 폴더에") + plain(" %3개 폴더가 추가되었습니다."))},
        {FoldersAdded, rich(plain("%1개 폴더가 추가되었습니다."))},
        {FileAdded, rich(fileLink1 + plain("가 추가되었습니다."))},
        {FilesAddedIn, rich(fileLink1 + plain(" 폴더에 ") + plain("%3개 파일이 추가되었습니다."))},
        {FilesAdded, rich(plain("%1개 파일이 추가되었습니다."))},
        {FolderRenamed, rich(black("%1 폴더가 ") + link("%2", "file:///%3") + black(" 폴더로 변경되었습니다."))},
        {FoldersRenamedIn, rich(fileLink1 + plain(" 폴더의 ") + plain("%3개 폴더이름이 변경되었습니다."))},
        {FoldersRenamed, rich(plain("%1개 폴더이름이 변경되었습니다."))},
        {FileRenamed, rich(black("%1 (이)가 ") + link("%2", "file:///%3") + black("(으)로 변경되었습니다."))},
        {FilesRenamedIn, rich(fileLink1 + plain(" 폴더의 ") + plain("%3개 파일이름이 수정되었습니다."))},
        {FilesRenamed, rich(plain("%1개 파일이름이 수정되었습니다."))},
        {FileModified, rich(fileLink1 + plain(" (이)가 수정되었습니다."))},
        {FilesModifiedIn, rich(fileLink1 + plain(" 폴더의 ") + plain("%3개 파일이 수정되었습니다."))},
        {FilesModified, rich(plain("%1개 파일이 수정되었습니다."))},
        {FolderDeleted, plain("%1 폴더가 삭제되었습니다.")},
        {FoldersDeletedIn, rich(fileLink1 + plain(" 폴더의 ") + plain("%3개 폴더가 삭제되었습니다."))},
        {FoldersDeleted, rich(plain("%1개 폴더가 삭제되었습니다."))},
        {FileDeleted, plain("%1 (이)가 삭제되었습니다.")},
        {FilesDeletedIn, rich(fileLink1 + plain(" 폴더의 ") + plain("%3개 파일이 삭제되었습니다."))},
        {FilesDeleted, rich(plain("%1개 파일이 삭제되었습니다."))},
        {ShareInvite, rich(plain("%1(이)의 ") + link("공유초대", "%2") + plain("가 도착하였습니다."))},
        {ShareInvites, rich(plain("%1개 ") + link("공유초대", "%2") + plain("가 도착하였습니다."))},
        {ShareAccepted, rich(black("%1 (이)가 ") + link("%2", "file:///%3") + black(" 폴더의 공유초대를 수락하였습니다."))},
        {ShareCancelledBy, rich(plain("%1 (이)가 %2 폴더의 공유를 해제하였습니다."))},
        {ShareCancelled, rich(fileLink1 + plain(" 폴더의 공유가 해제되었습니다."))},
        {ShareRefused, rich(black("%1 (이)가 ") + link("%2", "file:///%3") + black(" 폴더의 공유초대를 거절하였습니다."))},
        {QuotaUploadStopped, plain("Tavo vado의 50GB 용량이 초과해 올리기가 중지되었습니다.")},
        {DiskFullDownloadStopped, plain("컴퓨터 저장공간이 부족해 내려받기가 중지되었습니다.")},
        {SyncStarted, plain("싱크가 시작됨")},
        {IpChanged, plain("IP변경이 감지되어 싱크가 중지되었습니다.<br>안전한 이용을 위해 다시 한번 아이디 인증을 해 주세요.")},
        {LoginExpired, rich(black("로그인 인증이 만료되었거나 비밀번호가 변경되었습니다. 다시 한번 ") + link("%1", "%2") + black("을 해 주세요."))},
        {AccessFailed, rich(fileLink1 + black(" 으로 접근이 실패 했습니다."))},
        {ServerErrorOn, rich(fileLink1 + black(" 에 대한 서버 에러가 발생 했습니다."))},
        {ConnectionUnstable, plain("현재 Tavo vado 연결이 원활하지 않습니다.")},
        {InternalError, plain("내부 오류가 발생 했습니다.")},
        {DriveFull, plain("%1 드라이브의 저장공간이 부족하여 싱크가 중지되었습니다.")},
        {QuotaExceeded, plain("웹저장용량 초과\nTavo vado의 50GB 용량이 초과해 올리기가 중지되었습니다.")},
        {UpdateAvailable, rich(black("업데이트 사항이 있습니다. ") + link("%1", "%2") + black("를 진행하시겠습니까?"))},
        {FileNameTooLong, plain("%1의 이름이 길어 추가되지 못했습니다.")},
        {FileNamesTooLong, plain("%1개 파일의 이름이 길어 추가되지 못했습니다.")},
        {FolderNameTooLong, plain("%1의 이름이 길어 추가되지 못했습니다.")},
        {FolderNamesTooLong, plain("%1개 폴더의 이름이 길어 추가되지 못했습니다.")},
        {UnsyncedFromWeb, plain("웹에서 이 PC와의 싱크를 해제하였습니다.")},
        {ServiceMaintenance, rich(plain("Tavo vado 서비스가 잠시 점검 중입니다.<br>") + link("%1", "%2"))},
        {CloudReset, plain("vado가 초기화되었습니다.")},
        {TooManyItems, plain("한 위치에 생성할 수 있는 파일(폴더)개수를 초과하였습니다.\n"
                             "10,000개 이상의 파일(폴더)는 싱크되지 않습니다.")},
        {ShareRestrictedFile, rich(fileLink1 + black(" 폴더의 %3는 공유가 제한되어 싱크되지 않았습니다."))},
        {ShareRestrictedFilesIn, rich(fileLink1 + black(" 폴더의 %3개 파일은 공유가 제한되어 싱크되지 않았습니다."))},
        {ShareRestrictedFiles, plain("%1개 파일은 공유가 제한되어 싱크되지 않았습니다.")},
        {NewNotice, rich(plain("새로운 공지사항을 확인해주세요. ") + link("%1", "%2"))},
        {FileInUse, plain("%1 (이)가 편집중이어서 싱크되지 않았습니다.")},
        {ProxySettingsInvalid, plain("프록시 설정값이 입력되지 않았거나 잘못되었습니다.\n다시 확인해 주세요.")},
        {FileLocked, plain("%1 (은)는 잠김파일이어서 싱크되지 않았습니다.")},
        {SyncError, rich(plain("싱크중 오류가 발생하였습니다.<br>해결을 위해 ")
                         + QStringLiteral("<span style=\" color:#526fe4;\">%1</span>").arg(plain("싱크를 다시 설정"))
                         + plain("해주시기 바랍니다."))},
        {CustomText, plain("%1")},
    };
}

QString ToastWnd::textTemplate(int id) const
{
    // An id with no entry gives an empty string.
    return m_texts.value(id);
}

// An id with no template gives false, since its empty string lacks the head.
bool ToastWnd::isRichText(int id) const
{
    // The bare texts show as plain text, except the one that carries a line
    // break as markup.
    return m_texts.value(id).startsWith(QLatin1String("<!DOCTYPE")) || id == ToastId::IpChanged;
}

QString ToastWnd::shortFolderName(const QString &path)
{
    // The root of the sync tree is shown under the service's name.
    if (path == QLatin1String("/"))
        return QStringLiteral("Tavo vado");
    // cleanPath drops a trailing slash, so "docs/" yields "docs" and not an empty name.
    const QString clean = QDir::cleanPath(path);
    const QString name = clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
    // A name over 23 characters keeps 10 at each end: "abcdefghijklmnopqrstuvwxyz" (26) becomes
    // "abcdefghij...qrstuvwxyz" (23).
    if (name.size() > 23)
        return name.left(10) + QStringLiteral("...") + name.right(10);
    return name;
}

QString ToastWnd::shortFileName(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // completeBaseName stops at the last dot, so the extension, name.mid(base.size()), is kept
    // whole when the base is cut.
    const QString base = info.completeBaseName();
    // "abcdefghijklmnopqrst.txt" has a 20-character base and becomes "abcdefg...nopqrst.txt".
    if (base.size() > 17)
        return base.left(7) + QStringLiteral("...") + base.right(7) + name.mid(base.size());
    return name;
}

QString ToastWnd::shortText(const QString &text)
{
    // A 15-character text becomes its first 14 characters plus "...", 17 in all.
    if (text.size() > 14)
        return text.left(14) + QStringLiteral("...");
    return text;
}

QString ToastWnd::joinedPath(const QString &relative) const
{
    // A relative path is joined to the signed-in user's sync folder; when none is recorded it is
    // used as given.
    const QString root = ToastActions::current()->syncFolder();
    return root.isEmpty() ? relative : joinPath(root, relative);
}

QString ToastWnd::formatText(int id, const QString &arg1, const QString &arg2) const
{
    using namespace ToastId;
    const QString pattern = m_texts.value(id);
    const QString unknown = QStringLiteral("Unknown");
    if (pattern.isEmpty())
        return unknown;
    // Names and counts come from the server or the synced files: every one
    // is escaped before it goes into rich text.
    const auto e = escaped;
    switch (id) {
    case FolderAdded:
        // The first argument is the escaped short name shown, and the second is the link target
        // built from the full path, matching fileLink1's %1 and %2.
        return fill(pattern, {e(shortFolderName(arg1)), fileTarget(arg1)});
    case FileAdded:
    case FileModified:
        return fill(pattern, {e(shortFileName(arg1)), fileTarget(arg1)});
    case FoldersAddedIn:
    case FilesAddedIn:
    case FoldersRenamedIn:
    case FilesRenamedIn:
    case FilesModifiedIn:
    case FoldersDeletedIn:
    case FilesDeletedIn:
    case ShareRestrictedFilesIn:
        // arg2 fills %3, the count that follows the folder link.
        return fill(pattern, {e(shortFolderName(arg1)), fileTarget(arg1), e(arg2)});
    case FoldersAdded:
    case FilesAdded:
    case FoldersRenamed:
    case FilesRenamed:
    case FilesModified:
    case FoldersDeleted:
    case FilesDeleted:
        return fill(pattern, {e(arg1)});
    case FolderRenamed:
        // The link points at the new name arg2; the old name arg1 appears only as text.
        return fill(pattern, {e(shortFolderName(arg1)), e(shortFolderName(arg2)), fileTarget(arg2)});
    case FileRenamed:
        return fill(pattern, {e(shortFileName(arg1)), e(shortFileName(arg2)), fileTarget(arg2)});
    case FolderDeleted:
    case FolderNameTooLong:
    case FileInUse:
    case FileLocked:
        // These bare templates are shown as plain text, so the names go in unescaped; all four
        // take the folder-style short name, which keeps only the last path part.
        return fill(pattern, {shortFolderName(arg1)});
    case FileDeleted:
    case FileNameTooLong:
        return fill(pattern, {shortFileName(arg1)});
    case ShareInvite:
        // The invite's arg2 is not placed in the text: the link target is the fixed "OpenWeb", and
        // addNow keys the item by arg2 instead.
        return fill(pattern, {e(shortText(arg1)), QStringLiteral("OpenWeb")});
    case ShareInvites:
        return fill(pattern, {e(arg1), QStringLiteral("OpenWeb")});
    case ShareAccepted:
    case ShareRefused:
        // The share path arg2 is relative to the sync folder, so only the link target is joined to
        // it; the shown name stays short.
        return fill(pattern, {e(shortText(arg1)), e(shortFolderName(arg2)), fileTarget(joinedPath(arg2))});
    case ShareCancelledBy:
        return fill(pattern, {e(shortText(arg1)), e(shortFolderName(arg2))});
    case ShareCancelled:
        return fill(pattern, {e(shortFolderName(arg1)), fileTarget(joinedPath(arg1))});
    case LoginExpired:
        // arg1 becomes the link text and arg2 its target, both escaped.
        return fill(pattern, {e(arg1), e(arg2)});
    case UpdateAvailable:
        // The link text is fixed, and arg1 becomes the link target.
        return fill(pattern, {QStringLiteral("업데이트"), e(arg1)});
    case ServiceMaintenance:
    case NewNotice:
        // Both arguments are ignored here because the text and target are fixed; addNow keeps arg1
        // on the item as its link.
        return fill(pattern, {QStringLiteral("공지 보기"), QStringLiteral("LoginNoti")});
    case ShareRestrictedFile:
        return fill(pattern, {e(shortFolderName(arg1)), fileTarget(arg1), e(shortFileName(arg2))});
    case FileNamesTooLong:
    case FolderNamesTooLong:
    case ShareRestrictedFiles:
    case CustomText:
        // Plain templates take the argument raw, including CustomText, whose whole text is arg1.
        return fill(pattern, {arg1});
    case DriveFull: {
        // The drive the caller names (the one the pass had no room on), else
        // that of the sync folder: its mount point here, where the Windows
        // form names a drive letter.
        if (!arg1.isEmpty())
            return fill(pattern, {arg1});
        const QString folder = ToastActions::current()->syncFolder();
        // With no drive from the caller and no sync folder, the toast text is empty rather than
        // "Unknown".
        if (folder.isEmpty())
            return QString();
        const QStorageInfo storage(folder);
        // An invalid storage falls back to the folder's first character, such as "C" for
        // "C:/sync".
        const QString drive = storage.isValid() ? storage.rootPath() : folder.left(1);
        return fill(pattern, {drive});
    }
    case QuotaUploadStopped:
    case DiskFullDownloadStopped:
    case IpChanged:
    case ConnectionUnstable:
    case InternalError:
    case QuotaExceeded:
    case UnsyncedFromWeb:
    case CloudReset:
    case TooManyItems:
    case ProxySettingsInvalid:
    case SyncError:
        // These templates have no placeholders and are returned unchanged.
        return pattern;
    // Reached by ids that have a template but no case above: SyncStarted, AccessFailed and
    // ServerErrorOn.
    default:
        return unknown;
    }
}
