/*
 * Finds each server listing entry's row by id and marks which entries the walk drops. The first
 * loop collects the rows and counts entries per name key, noting keys that have a known entry. The
 * second loop needs those counts for the whole listing. For example, known "a.txt" and unknown
 * "A.txt" share a key counted 2, so "A.txt" is left out.
 */
#include "sync/listingrows.h"

#include "common/utility.h"
#include "store/syncdatabase.h"
#include "sync/clientownname.h"
#include "sync/syncmanager.h"

#include <QHash>
#include <QSet>

ListingRows listingRows(const QList<SyncItem> &listing, const QString &diskId)
{
    SyncDatabase *db = SyncDatabase::instance();
    ListingRows result;
    QHash<QString, int> count;     // entries by name key
    QSet<QString> synced;          // name keys with an entry that has a row
    for (const SyncItem &entry : listing) {
        SyncItem row;
        // An entry with an empty id is never looked up, so its row stays default and known stays
        // false.
        const bool known = !entry.id.isEmpty() && db->itemById(diskId, entry.id, entry.isFolder, row);
        result.rows.append(row);
        result.known.append(known);
        const QString key = SyncManager::nameKey(entry.name);
        ++count[key];
        if (known)
            synced.insert(key);
    }
    for (qsizetype i = 0; i < listing.size(); ++i) {
        const SyncItem &entry = listing.at(i);
        const QString key = SyncManager::nameKey(entry.name);
        result.leftOut.append(entry.name.isEmpty() || !isValidFileName(entry.name) || isClientOwnName(entry.name)
                              || (!result.known.at(i) && count.value(key) > 1 && synced.contains(key)));
    }
    return result;
}
