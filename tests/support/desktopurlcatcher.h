#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Catches every http, https and file address handed to the desktop
// (QDesktopServices::openUrl) between install() and uninstall(), so no
// browser or file manager opens during a test.
class DesktopUrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;

    void install();
    void uninstall();

public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};
