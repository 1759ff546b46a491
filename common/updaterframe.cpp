#include "common/updaterframe.h"

#include <QCoreApplication>

UpdaterFrame::UpdaterFrame(QWidget *parent, Qt::WindowFlags f)
    : BaseFrame(parent, f)
{
    titleLetterSpacing = -1.5;
    disconnect(&closeButton, &QPushButton::clicked, this, &BaseFrame::onClosed);
    connect(&closeButton, &QPushButton::clicked, this, &UpdaterFrame::Close);
}

void UpdaterFrame::Close()
{
    if (content)
        content->close();
    QCoreApplication::quit();
}
