#pragma once

#include "support/httpstandin.h"
#include "support/syncapistandin.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

class SyncManager;
class SyncItem;

// The whole-pass bench of the sync engine: a sync API stand-in, a fresh
// local sync folder, the account's registration in the database and an
// engine with its limits shortened, plus one check that compares the local
// tree, the stand-in's tree and the database rows.
//
//     SyncBench bench;                               // in a test function
//     bench.makeBoth("docs/; docs/a.txt=hello");     // synced on both sides
//     bench.makeLocal("docs/b.txt=new");             // a local change
//     QVERIFY(bench.initEngine());
//     ... bench.engine().syncLocalFolder(root) ...
//     QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
//
// A tree description lists entries separated by ';' or new lines, blanks
// around them ignored: "docs/" is a folder, "docs/a.txt" a file whose
// content is its own name, "docs/a.txt=hello" a file with that content.
// Parents are made as needed. Paths are relative to the sync folder, with
// or without a leading "/".
//
// The first bench of a test program signs a test user in at a login
// stand-in (the account's registration is keyed by the user id); later
// benches reuse that login. Every bench points the API and file server
// settings at its own stand-in, empties the disk's rows and registers its
// own sync folder, so test functions do not see each other's state. Build
// one after the application object exists (a test function, or init()).
// Points the settings' API, upload and download servers and the sync
// protocol at one stand-in ("127.0.0.1:port"), as every bench does.
void pointSyncServersAt(const QString &hostAndPort);

class SyncBench
{
public:
    // Shortened limits: every request waits at most requestTimeoutMs.
    static constexpr int requestTimeoutMs = 3000;

    SyncBench();
    ~SyncBench();
    SyncBench(const SyncBench &) = delete;
    SyncBench &operator=(const SyncBench &) = delete;

    SyncApiStandIn &api() { return *apiStandIn; }
    HttpStandIn &http() { return apiStandIn->http(); }
    SyncManager &engine() { return *syncEngine; }
    // Drops the engine (writing its "X" status) and builds a fresh one with
    // the shortened limits.
    SyncManager &newEngine();

    QString root() const { return rootFolder; }        // the local sync folder
    QString localPath(const QString &relPath) const;  // root joined with relPath
    QString diskId() const;
    QString userId() const;
    QString deviceId() const;

    // --- building trees ---
    // Local entries only.
    bool makeLocal(const QString &description);
    // Server entries only (the stand-in writes them to its history, as a
    // change by another device).
    bool makeServer(const QString &description);
    // Entries on both sides with their database rows (status 0), times
    // equal; the registration's history id becomes the stand-in's current
    // one, so the entries count as synced.
    bool makeBoth(const QString &description);
    // The database row of an item of the stand-in (by its path), as a
    // finished sync would write it.
    bool writeRow(const QString &relPath, int status = 0);

    // The engine's init() against the stand-in; false with the result's code
    // in engine().result.
    bool initEngine();
    // makeBoth(), then initEngine() with no real waits between passes and
    // no dummy history entry in the middle of a table row.
    bool readyForPasses(const QString &description);
    // The status letter of the account's registration.
    QString diskStatus() const;
    // The root folder's row (id, "/", status 0), as the engine reads it.
    SyncItem rootItem() const;
    // A database row by path; false when there is none.
    bool row(const QString &relPath, bool isFolder, SyncItem &out) const;
    // Removes the account's registration (DISKUSER row).
    bool removeRegistration();

    // --- comparing ---
    // One line per entry, sorted: "/docs/" for a folder, "/docs/a.txt <size>
    // <first 8 digits of the SHA-1>" for a file; database rows whose status
    // is not 0 end with " status=<n>". The sync folder's own marker files
    // and names that are never synced are left out of the local tree.
    QStringList localTree() const;
    // The same for any folder (a second client's, a child process's).
    static QStringList localTreeOf(const QString &rootFolder);
    QStringList serverTree() const;
    QStringList databaseTree() const;
    // The same form for a description.
    static QStringList describedTree(const QString &description);
    // True when the local tree, the stand-in's tree and the database rows
    // agree (and, with a description, equal it); difference() then tells
    // what disagreed, one line per path, readable in a test failure.
    bool inSync();
    bool inSync(const QString &expected);
    QString difference() const { return lastDifference; }
    // The difference report of three trees (and an expected one, when not
    // empty); empty when they agree.
    static QString compareTrees(const QStringList &local, const QStringList &server,
                                const QStringList &database, const QStringList &expected = QStringList());
    // The lines of a tree before that a tree now no longer holds (a file
    // gone or changed, a folder gone), in their order.
    static QStringList linesGone(const QStringList &before, const QStringList &now);

    // --- failure injection at the stand-in (see SyncApiStandIn::failNext);
    //     path is a request path such as "/disk/api/0/account/info" or a
    //     prefix ending in "*"; itemPath narrows it to the requests that
    //     name that stand-in item ---
    void failStatus(const QString &path, int status, int times = 1, const QString &itemPath = QString());
    void stall(const QString &path, int times = 1, const QString &itemPath = QString());
    // Answers with headers and a part of the body, then closes the
    // connection.
    void dropConnection(const QString &path, int times = 1, const QString &itemPath = QString());
    // Removes a local entry when the stand-in receives the matching request,
    // then lets the stand-in answer as usual.
    void vanishOnRequest(const QString &path, const QString &relPath, int times = 1);

    // --- failure injection at the file system ---
    // Takes the write bits away (given back when the bench ends).
    bool makeReadOnly(const QString &relPath);
    bool vanish(const QString &relPath);

    // Content and times.
    QByteArray localContent(const QString &relPath) const;
    QByteArray serverContent(const QString &relPath) const;
    static QString sha1Hex(const QByteArray &content);

    // --- whole passes ---
    // Runs passes until one succeeds without changing anything; the number
    // of passes it took, or -1.
    static int converge(SyncManager &engine, bool full = false, int maxPasses = 8);
    // What to say when converge gave up: the last pass's code and message.
    static QString convergeFailure(const SyncManager &engine);

private:
    struct Entry
    {
        QString path;         // "/docs/a.txt"
        bool isFolder = false;
        QByteArray content;
    };
    static QList<Entry> parse(const QString &description);
    bool ensureLogin();
    bool makeLocalEntry(const Entry &entry);
    // made: the new file's time on the server (whole seconds), one for
    // every file of a tree made at once.
    QString makeServerEntry(const Entry &entry, const QDateTime &made);
    QString serverFolderId(const QString &path, bool create);

    std::unique_ptr<SyncApiStandIn> apiStandIn;
    std::unique_ptr<SyncManager> syncEngine;
    QString rootFolder;
    QStringList readOnlyPaths;
    QString lastDifference;
};
