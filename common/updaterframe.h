#pragma once

#include "common/baseframe.h"

// The frame of the updater and the crash reporter. Those programs are one
// window each, so the close button ends the program: Close() closes the
// content and quits the application. Nothing emits baseClosed() here.
class UpdaterFrame : public BaseFrame
{
    Q_OBJECT
public:
    explicit UpdaterFrame(QWidget *parent = nullptr, Qt::WindowFlags f = {});

public Q_SLOTS:
    void Close();

protected:
    // Those programs run the dialog's own loop rather than the application's,
    // where quitting the application ends nothing. A frame closed some other
    // way (the window manager, closeDialog()) closes its dialog too, so the
    // program ends instead of running on without a window.
    void closeEvent(QCloseEvent *event) override;
};
