#pragma once

#include <QObject>

#include <memory>

namespace platform {

// Tells when a drive was mounted or unmounted anywhere in the system (the
// mount table of the calling thread's namespace changed), through the event
// loop of the thread it lives in. Only that something changed: the caller
// looks again at what it waits for.
class MountWatcher : public QObject
{
    Q_OBJECT

public:
    explicit MountWatcher(QObject *parent = nullptr);
    ~MountWatcher() override;

    // False when the system offers no mount table to watch.
    bool isWatching() const;

Q_SIGNALS:
    void mountsChanged();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
