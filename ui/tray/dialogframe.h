#pragma once

#include "common/baseframe.h"

// The frame of the client's small dialogs. It carries Qt::WA_DeleteOnClose
// and owns its dialog once shown, like every BaseFrame; in addition it tells
// its dialog when it is being destroyed, so that a dialog deleted on its own
// (after its answer) takes the frame along, while a dialog deleted by its
// frame (Escape, the close cross, the window manager) leaves the frame alone.
// Nothing is deleted twice, and nothing is left behind.
class DialogFrame : public BaseFrame
{
    Q_OBJECT
public:
    explicit DialogFrame(QWidget *parent = nullptr);
    ~DialogFrame() override;

    bool isBeingDestroyed() const { return destroying; }
    // showFrame(), then the dialog put back below the title strip: a dialog
    // shown as a child centres itself over its parent when it first shows.
    void showWithDialog();
    // A wait or choice window offers no way out of its own: any close but
    // the owner's closeByOwner() (the window manager's, a stray close()) is
    // refused. The program's quit still closes it, as cancelled
    // (QuitCancelsQuestions).
    void setRefuseWindowClose(bool refuse) { refuseWindowClose = refuse; }
    void closeByOwner();
    // Closes the frame and its dialog as cancelled: the dialog is rejected
    // (nothing is chosen), then the frame closes, also one that refuses
    // every other close. The program's quit does this to every open frame.
    void closeAsCancelled();

    // For the dialog's destructor: lets go of the dialog and deletes the
    // frame later, unless the frame itself is deleting the dialog.
    static void releaseFrom(DialogFrame *frame, QWidget *dialog);

protected:
    void closeEvent(QCloseEvent *event) override;
    // Keys that reach the frame itself go to the dialog.
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool destroying = false;
    bool refuseWindowClose = false;
    bool ownerClosing = false;
    bool forwardingKey = false;
};
