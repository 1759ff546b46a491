#include "ui/tray/dialogframe.h"

#include <QCloseEvent>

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

void DialogFrame::closeByOwner()
{
    ownerClosing = true;
    close();
    ownerClosing = false;
}

void DialogFrame::closeEvent(QCloseEvent *event)
{
    if (refuseWindowClose && !ownerClosing) {
        event->ignore();
        return;
    }
    BaseFrame::closeEvent(event);
}
