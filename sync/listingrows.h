#pragma once

#include "store/syncitem.h"

#include <QList>
#include <QString>

// The rows of one server listing's entries (rows[i] for listing[i], known[i]
// when there is one), and the entries the server walk drops without a row
// (leftOut[i]): no usable name here, the client's own names, and the entries
// of a name listed more than once in any letter case other than the one
// synced, which alone has a row. No later look takes a left-out entry for a
// change on the server; when no entry of such a name has a row, none is left
// out, since which one was synced cannot be told.
struct ListingRows {
    QList<SyncItem> rows;
    QList<bool> known;
    QList<bool> leftOut;
};
ListingRows listingRows(const QList<SyncItem> &listing, const QString &diskId);
