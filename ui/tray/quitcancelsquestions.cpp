/*
 * Installs itself as an event filter on the application for its lifetime. On the application's
 * Quit event it runs cancelOpenQuestions and logs how many windows it closed. The event then
 * passes on unchanged, so the quit continues.
 */
#include "ui/tray/quitcancelsquestions.h"

#include "ui/tray/dialogframe.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QWidget>

QuitCancelsQuestions::QuitCancelsQuestions(QObject *parent)
    : QObject(parent)
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installEventFilter(this);
}

QuitCancelsQuestions::~QuitCancelsQuestions()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

int QuitCancelsQuestions::cancelOpenQuestions()
{
    // Closing one window may take others along (a question and the popup it
    // was asked for): each is looked at again before it is closed.
    QList<QPointer<QWidget>> shown;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            shown.append(window);
    }
    int closed = 0;
    for (const QPointer<QWidget> &window : std::as_const(shown)) {
        if (!window || !window->isVisible())
            continue;
        // Frames are closed through their own cancel. Other windows are rejected only when they
        // are modal dialogs, and the rest are left to the toolkit's own close.
        if (auto *frame = qobject_cast<DialogFrame *>(window.data())) {
            frame->closeAsCancelled();
            ++closed;
        } else if (auto *dialog = qobject_cast<QDialog *>(window.data()); dialog && dialog->isModal()) {
            dialog->reject();
            ++closed;
        }
    }
    return closed;
}

bool QuitCancelsQuestions::eventFilter(QObject *watched, QEvent *event)
{
    // Only a Quit sent to the application itself counts, because the filter also sees events
    // addressed to other objects.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        const int closed = cancelOpenQuestions();
        if (closed > 0)
            qWarning("quit: %d open question(s) closed as cancelled", closed);
    }
    return QObject::eventFilter(watched, event);
}
