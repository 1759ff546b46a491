#include "support/serverchanges.h"

#include "support/syncapistandin.h"
#include "support/syncbench.h"

#include <QLatin1Char>

QStringList splitOperations(const QString &text)
{
    QStringList list;
    // Parts are trimmed and blank ones dropped, so " ; write:L/a=x ;" gives one operation.
    for (const QString &part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (!part.trimmed().isEmpty())
            list.append(part.trimmed());
    }
    return list;
}

bool applyServerChanges(SyncBench &bench, const QString &text)
{
    SyncApiStandIn &api = bench.api();
    for (const QString &op : splitOperations(text)) {
        const QString verb = op.section(QLatin1Char(':'), 0, 0);
        const QString rest = op.section(QLatin1Char(':'), 1);
        // Only ren and rm use this value; "ren:L/a.txt>b.txt" gives "/L/a.txt" here and "b.txt" as
        // the new name.
        const QString from = QLatin1Char('/') + rest.section(QLatin1Char('>'), 0, 0);
        bool ok = false;
        if (verb == QLatin1String("write")) {
            const QString path = QLatin1Char('/') + rest.section(QLatin1Char('='), 0, 0);
            const QByteArray content = rest.section(QLatin1Char('='), 1).toUtf8();
            // A trailing '/' marks a folder and skips the lookup. With an empty id, makeServer
            // creates the item from the unprefixed text; otherwise the existing file gets the new
            // content.
            const QString id = path.endsWith(QLatin1Char('/')) ? QString() : api.idOfPath(path);
            ok = id.isEmpty() ? bench.makeServer(rest) : api.changeFile(id, content);
        } else if (verb == QLatin1String("ren")) {
            ok = api.renameItem(api.idOfPath(from), rest.section(QLatin1Char('>'), 1));
        } else if (verb == QLatin1String("rm")) {
            ok = api.removeItem(api.idOfPath(from));
        }
        // An unknown verb leaves ok false, so it fails like a refused operation.
        if (!ok) {
            qWarning("server operation failed: %s", qPrintable(op));
            return false;
        }
    }
    return true;
}
