/*
 * Rewires the base frame's close button to Close, which closes the content and quits, and lets
 * content that refuses to close keep the frame open.
 */
#include "common/updaterframe.h"

#include <QCloseEvent>
#include <QCoreApplication>

UpdaterFrame::UpdaterFrame(QWidget *parent, Qt::WindowFlags f)
    : BaseFrame(parent, f)
{
    titleLetterSpacing = -1.5;
    // Removing the base connection first keeps a click from also running onClosed.
    disconnect(&closeButton, &QPushButton::clicked, this, &BaseFrame::onClosed);
    connect(&closeButton, &QPushButton::clicked, this, &UpdaterFrame::Close);
}

void UpdaterFrame::Close()
{
    if (content)
        content->close();
    QCoreApplication::quit();
}

void UpdaterFrame::closeEvent(QCloseEvent *event)
{
    // A dialog that refuses to close keeps its frame on the screen.
    if (content && content->isVisible() && !content->close()) {
        event->ignore();
        return;
    }
    BaseFrame::closeEvent(event);
}
