#include "store/registeredfolder.h"

#include "store/configstore.h"
#include "store/registeredmounts.h"

#include <QDir>
#include <QStringList>

namespace {

// "v3:<file system id>:<device>:<inode>:<file system type>:<birth>:<marker>:<path>";
// the path last, since it may hold ':'. Two older forms are still read:
// "<file system id>:<device>:<inode>:<path>" and, from before the file
// system's id was kept, "<device>:<inode>:<path>". A recorded path is
// absolute, so the field that begins with '/' tells the older forms apart.
const char kIdentityKey[] = "SyncFolderIdentity";
const char kForm[] = "v3";
constexpr int kIdentityFields = 6;

struct StoredRecord
{
    platform::FolderIdentity identity;
    QString path;
    bool older = false;
};

bool readNumber(const QString &text, quint64 &number)
{
    bool ok = false;
    number = text.toULongLong(&ok);
    return ok;
}

// The first count fields of text split at ':', and the rest after them;
// false when there are fewer.
bool splitFields(const QString &text, int count, QStringList &fields, QString &rest)
{
    qsizetype from = 0;
    fields.clear();
    for (int i = 0; i < count; ++i) {
        const qsizetype at = text.indexOf(QLatin1Char(':'), from);
        if (at < 0)
            return false;
        fields.append(text.mid(from, at - from));
        from = at + 1;
    }
    rest = text.mid(from);
    return true;
}

// The six identity fields, as identityText writes them.
bool readIdentity(const QStringList &fields, platform::FolderIdentity &identity)
{
    quint64 born = 0;
    const bool ok = fields.size() == kIdentityFields && readNumber(fields.at(0), identity.fileSystem)
                    && readNumber(fields.at(1), identity.device) && readNumber(fields.at(2), identity.inode)
                    && readNumber(fields.at(3), identity.fileSystemType) && readNumber(fields.at(4), born);
    identity.bornNs = qint64(born);
    identity.marker = fields.value(5).toLatin1();
    return ok;
}

// The stored text read; an invalid identity when it cannot be.
StoredRecord parse(const QString &stored)
{
    StoredRecord record;
    QStringList fields;
    QString rest;
    platform::FolderIdentity identity;
    bool ok = false;
    if (stored.startsWith(QLatin1String(kForm) + QLatin1Char(':'))) {
        ok = splitFields(stored.mid(int(qstrlen(kForm)) + 1), kIdentityFields, fields, rest)
             && readIdentity(fields, identity);
    } else if (splitFields(stored, 2, fields, rest) && rest.startsWith(QLatin1Char('/'))) {
        record.older = true;
        ok = readNumber(fields.at(0), identity.device) && readNumber(fields.at(1), identity.inode);
    } else if (splitFields(stored, 3, fields, rest)) {
        record.older = true;
        ok = readNumber(fields.at(0), identity.fileSystem) && readNumber(fields.at(1), identity.device)
             && readNumber(fields.at(2), identity.inode);
    }
    record.path = rest;
    if (ok)
        record.identity = identity;
    return record;
}

} // namespace

namespace RegisteredFolder {

QString identityText(const platform::FolderIdentity &identity)
{
    return QStringLiteral("%1:%2:%3:%4:%5:%6")
        .arg(identity.fileSystem)
        .arg(identity.device)
        .arg(identity.inode)
        .arg(identity.fileSystemType)
        .arg(quint64(qMax<qint64>(0, identity.bornNs)))
        .arg(QString::fromLatin1(identity.marker));
}

platform::FolderIdentity identityFromText(const QString &text)
{
    QStringList fields;
    QString rest;
    platform::FolderIdentity identity;
    // The marker is the last field: no ':' may follow it.
    if (!splitFields(text + QLatin1Char(':'), kIdentityFields, fields, rest) || !rest.isEmpty()
        || !readIdentity(fields, identity))
        return platform::FolderIdentity();
    return identity;
}

bool record(const QString &path)
{
    return record(path, platform::markFolderAt(QDir::cleanPath(path)));
}

bool recordMoved(const QString &from, const QString &to)
{
    const bool carried = RegisteredMounts::carry(from, to);
    return record(to) && carried;
}

bool record(const QString &path, const platform::FolderIdentity &identity)
{
    if (path.isEmpty() || !identity.isValid())
        return false;
    ConfigStore *config = ConfigStore::instance();
    config->setValue(QString::fromLatin1(kIdentityKey), QStringLiteral("%1:%2:%3")
                                                             .arg(QLatin1String(kForm), identityText(identity),
                                                                  QDir::cleanPath(path)));
    if (!config->save()) {
        qWarning("sync folder identity not saved: %s", path.toUtf8().constData());
        return false;
    }
    return true;
}

platform::FolderIdentity recorded(const QString &path, bool *isOlder)
{
    const StoredRecord stored = parse(ConfigStore::instance()->value(QString::fromLatin1(kIdentityKey)));
    const QString clean = QDir::cleanPath(path);
    if (isOlder)
        *isOlder = false;
    if (path.isEmpty() || stored.path != clean || !stored.identity.isValid())
        return platform::FolderIdentity();
    if (isOlder)
        *isOlder = stored.older;
    return stored.identity;
}

} // namespace RegisteredFolder
