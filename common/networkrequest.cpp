/*
 * Builds the client's standard request: manual redirects, HTTP/2 off, and the userAgent() header
 * unless withUserAgent is false.
 */
#include "common/networkrequest.h"

#include "common/utility.h"

QNetworkRequest makeNetworkRequest(const QUrl &url, bool withUserAgent)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (withUserAgent)
        request.setRawHeader("User-Agent", userAgent().toUtf8());
    return request;
}
