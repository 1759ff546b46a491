#pragma once

// What the unsync popup needs of the start-up controller, which the tray
// wires in: the sync state (6 is idle and up to date) and the unsync itself.
// The controller's adapter installs itself; without one the popup asks its
// second question and unsyncs nothing. Tests install a recorder.
class SyncStateControl
{
public:
    static constexpr int kSynced = 6;

    virtual ~SyncStateControl() = default;
    virtual int syncState() const = 0;
    // Runs to its end in this call (server requests, database work).
    virtual void unsync(bool clearLocalFolder) = 0;

    static SyncStateControl *current();
    static void install(SyncStateControl *control);   // not owned
};
