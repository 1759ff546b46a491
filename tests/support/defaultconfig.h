#pragma once

#include <QList>
#include <QPair>
#include <QString>

using ConfigEntries = QList<QPair<QString, QString>>;

// Writes "default.cfg" into the test's data folder, one "key=value" line per
// entry, in order (a later entry wins). The settings store reads the file
// once, when it is first used: call this before anything touches
// ConfigStore::instance(), e.g. in initTestCase().
bool writeDefaultConfig(const ConfigEntries &entries);

// Every server address of the settings pointed at one loopback stand-in,
// given as HttpStandIn::hostAndPort() ("127.0.0.1:port"): the host settings
// get it as it is, the address settings "http://" or, for the login and
// account servers, "https://" in front. Append your own entries to move
// single roles elsewhere.
ConfigEntries loopbackServers(const QString &hostAndPort);
