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
};
