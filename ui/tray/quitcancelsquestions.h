#pragma once

#include <QObject>

// The program's quit (the tray's 끝내기, a forwarded "-close", the updater
// taking over) ends the event loop only once every window of the client
// has closed: the toolkit drops the quit when one window refuses its close.
// The client's questions refuse every close but their own answer (the sync
// direction after the sync folder vanished, the wait of a folder move),
// and a question run with exec() holds its caller until it is answered.
// Installed on the application, this object sees the quit before the
// toolkit closes the windows and closes each open question as cancelled:
// nothing is chosen, the code after a question takes the cancel as any
// other, and the quit goes through. The client's main window keeps one
// while it lives.
class QuitCancelsQuestions : public QObject
{
    Q_OBJECT
public:
    explicit QuitCancelsQuestions(QObject *parent = nullptr);
    ~QuitCancelsQuestions() override;

    // Closes every open question as cancelled: each shown frame of the
    // client's dialogs with its dialog, and any other modal dialog (a
    // folder picker). Returns how many it closed.
    static int cancelOpenQuestions();

    bool eventFilter(QObject *watched, QEvent *event) override;
};
