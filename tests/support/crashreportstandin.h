#pragma once

#include "support/httpstandin.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The crash-report server on 127.0.0.1: answers the server check
// ("/analyze/CheckServerState.do", 200 by default: the dump is wanted) and the
// upload ("/analyze/CrashdumpFileUpload.do", 200 by default), and records both.
//
//     CrashReportStandIn server;
//     server.setCheckReply(StandInReply::withStatus(204));
//     ... run the crash reporter with server.checkAddress(), server.uploadAddress() ...
//     QVERIFY(server.waitForUploads(1));
//     auto parts = CrashReportStandIn::multipartParts(server.uploads().first());
class CrashReportStandIn
{
public:
    // One part of a multipart/form-data body.
    struct Part
    {
        QByteArray name;
        QByteArray fileName;        // empty for a text field
        bool hasFileName = false;
        HeaderList headers;
        QByteArray content;

        QByteArray header(const QByteArray &name) const;
    };

    static const QString checkPath;
    static const QString uploadPath;

    CrashReportStandIn();

    void setCheckReply(const StandInReply &reply);
    void setUploadReply(const StandInReply &reply);

    QString checkAddress() const;
    QString uploadAddress() const;

    QList<StandInRequest> checks() const;
    QList<StandInRequest> uploads() const;
    // Spins the caller's event loop until count uploads arrived.
    bool waitForUploads(int count, int timeoutMs = 5000) const;

    HttpStandIn &http() { return server; }

    // The boundary named by a multipart request's Content-Type, empty if none.
    static QByteArray boundaryOf(const StandInRequest &request);
    // The parts of a multipart body; empty when it does not parse.
    static QList<Part> multipartParts(const StandInRequest &request);

private:
    HttpStandIn server;
};
