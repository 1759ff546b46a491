#pragma once

#include <QNetworkRequest>
#include <QUrl>

// A request as every part of the client sends it: redirects are never
// followed by the network layer (callers that must follow one do it by hand),
// HTTP/2 is off, and the User-Agent is ours unless the caller asks for none.
QNetworkRequest makeNetworkRequest(const QUrl &url, bool withUserAgent = true);
