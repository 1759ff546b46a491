#include "ui/tray/dialogframe.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>

DialogFrame::DialogFrame(QWidget *parent)
    : BaseFrame(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

DialogFrame::~DialogFrame()
{
    destroying = true;
    // The dialog goes first, while this frame is still whole: its destructor
    // sees the flag and leaves the frame alone.
    QWidget *dialog = content.data();
    const bool owned = dialog && dialog->parentWidget() == this;
    releaseContent();
    if (owned)
        delete dialog;
}

void DialogFrame::releaseFrom(DialogFrame *frame, QWidget *dialog)
{
    if (!frame || frame->destroying)
        return;
    if (frame->content == dialog)
        frame->releaseContent();
    frame->hide();
    frame->deleteLater();
}

void DialogFrame::showWithDialog()
{
    showFrame();
    if (content)
        content->move(contentX, titleHeight);
}

void DialogFrame::keyPressEvent(QKeyEvent *event)
{
    // A window just opened has no focus widget, so its keys come to the
    // frame: they are the dialog's (Escape closes or hides it). A key the
    // dialog passes on comes back here and goes no further.
    if (content && !forwardingKey) {
        forwardingKey = true;
        QCoreApplication::sendEvent(content, event);
        forwardingKey = false;
        return;
    }
    BaseFrame::keyPressEvent(event);
}

void DialogFrame::closeByOwner()
{
    ownerClosing = true;
    close();
    ownerClosing = false;
}

void DialogFrame::closeAsCancelled()
{
    QPointer<DialogFrame> self(this);
    if (auto *dialog = qobject_cast<QDialog *>(content.data()))
        dialog->reject();
    if (self)
        closeByOwner();
}

void DialogFrame::closeEvent(QCloseEvent *event)
{
    if (refuseWindowClose && !ownerClosing) {
        event->ignore();
        return;
    }
    BaseFrame::closeEvent(event);
}
