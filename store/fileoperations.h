#pragma once

#include <QFileInfo>
#include <QString>

// File-system work beyond what Qt offers, as free functions without state.
// Paths use "/" separators. Symbolic links are this system's reparse points:
// walks that delete or copy never follow one out of their tree, and a
// permission retry adds only the owner's write bit.

bool removePath(const QString &path, bool toRecycleBin);
bool removeAllFiles(const QString &path, bool removeSelf, bool toRecycleBin);
bool deleteToRecycleBin(const QString &path);

// Copies never overwrite and keep the source's modification time.
bool copyFile(const QString &from, const QString &to);
bool copyTree(bool &inLinkedFolder, const QString &from, const QString &to);
bool copyTreeTask(const QString &from, const QString &to);
// True when to is from or lies inside it, once both are absolute and every
// link on the way is resolved: such a copy would never end.
bool isCopyIntoItself(const QString &from, const QString &to);

bool movePath(const QString &from, const QString &to);
bool renamePath(const QString &path, const QString &newName);

bool isReparsePoint(const QFileInfo &info);
bool isDirectoryPath(const QString &path);
bool isDirectoryPath(const QFileInfo &info);
bool canOpenFile(const QString &path, bool exclusive);
QString reparsePointTarget(const QFileInfo &info);

// The link rule of every tree walk: true when the walk must skip the entry.
// Only one level of folder links is followed (inLinkedFolder), never a link
// to the entry's own ancestor, never a link whose target is missing or is
// itself a link.
bool isInvalidLink(bool &inLinkedFolder, const QFileInfo &info);

// True for a link whose target, with every link on the way resolved, lies
// outside root (itself resolved), or whose place cannot be told. Copies
// recreate such a link instead of following it.
bool isLinkOutsideTree(const QFileInfo &info, const QString &root);

bool isEmptyFolder(const QString &path);
bool checkFolderWritable(const QString &path);
bool isOutsideSystemFolders(const QString &path);

// A millisecond tick count for the start and budget of refreshShellIcons;
// it wraps like any int tick count and the budget test allows for that.
int tickCount();
// Announces every folder of the tree through the shell-change hook of the
// common library, subfolders before their parents, within the time budget.
void refreshShellIcons(const QString &path, int startTick, int timeoutMs);
