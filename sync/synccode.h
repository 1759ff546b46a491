#pragma once

// How a sync pass, or the engine's start-up check, ended: the code of a
// SyncStatus. The values travel as plain ints (queued signals, the tray, the
// scheduler's retry rules), so they are fixed.
namespace SyncCode {
enum : int {
    Ok = 0,               // the pass or the check succeeded
    NetworkError = 1,     // a request got no HTTP answer
    ServerError = 2,      // the server failed a step of the pass itself
    ProtocolError = 3,    // a request about one item or step failed or was answered wrongly
    AccessError = 4,      // a local file or folder could not be opened, made, renamed or removed
    FullSyncNeeded = 5,   // the server history cannot be applied item by item
    QuotaExceeded = 6,    // the user's storage is full
    TooManyItems = 7,     // the server folder already holds the most items allowed
    DiskFull = 8,         // no room on the local drive
    LocalStateError = 9,  // the database or the registration disagrees with the account
    DeviceRemoved = 10,   // the server no longer knows this PC
    AuthExpired = 11,     // HTTP 401
    AuthRequired = 12,    // HTTP 402, 407 or 410
    ChooseDirection = 13, // the database knows the sync root but the folder is gone
    CloudReset = 14       // the account's root folder changed; the local copy was reset
};
}

// The direction of a SyncStatus with code AccessError.
namespace SyncDirection {
enum : int {
    None = 0,
    Download = 1,  // the file was being written by a download
    Upload = 2     // the file was being read for an upload
};
}
