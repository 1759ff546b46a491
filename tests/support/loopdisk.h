#pragma once

#include <QString>
#include <QStringList>

// A disk of its own for a test: an image file of the given kind ("ext4",
// "xfs"), attached to loop devices (each attach another device number for
// the same disk), and every attach undone when this goes. Mounting is the
// test's; it unmounts before this goes.
class LoopDisk
{
public:
    explicit LoopDisk(const QString &image, const QString &kind = QStringLiteral("ext4"));
    ~LoopDisk();
    LoopDisk(const LoopDisk &) = delete;
    LoopDisk &operator=(const LoopDisk &) = delete;

    // The image made and formatted; false where the tools are missing.
    bool make();
    // A new loop device for the image; empty where none can be had.
    QString attach();
    // The image on that very device (one another disk left); false when
    // the device was taken meanwhile.
    bool attachAt(const QString &device);
    bool detach(const QString &device);
    // Mounts the disk's device at folder (mount(2) with the disk's kind and
    // the file system's own options, e.g. "commit=30").
    bool mount(const QString &device, const QString &folder, const QString &options = QString()) const;
    // The disk made, attached and mounted at folder (with options) with its
    // lost+found removed, so that folder is an empty drive of its own; the
    // device, or empty with why saying what could not be done here.
    QString mountFresh(const QString &folder, QString &why, const QString &options = QString());

    // The drive mounted at folder writes what it holds in memory to the
    // device (syncfs), as before it is ejected.
    static bool flush(const QString &folder);
    // The drive mounted at folder is cut off as when it is pulled or the
    // power goes: it takes no more writes (its file system shut down
    // without flushing its journal), so the device keeps what it held at
    // this moment and what was only in memory is lost. It is unmounted and
    // mounted again to be seen as the device holds it.
    static bool cutOff(const QString &folder);

private:
    QString image;
    QString kind;
    QStringList devices;
};
