#include "support/testenvironment.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/syncstatecontrol.h"
#include "ui/tray/unsyncpopupdlg.h"
#include "ui/tray/usernotidialog.h"

#include <QPointer>
#include <QSignalSpy>

namespace {

// Stands in for the start-up controller: a state and a record of unsyncs.
class RecordingControl : public SyncStateControl
{
public:
    // Value handed back by syncState; starting at kSynced makes OK unsync at once without the
    // second question.
    int state = kSynced;
    // One entry per unsync call, holding its clear flag, so a case can check both how many unsyncs
    // happened and with which flag.
    QList<bool> unsyncs;
    // When set, the controller writes "unsync" into the current popup's list, which places the
    // call between the popup's own signals.
    QStringList *order = nullptr;

    int syncState() const override { return state; }
    void unsync(bool clear) override
    {
        unsyncs << clear;
        if (order)
            *order << QStringLiteral("unsync");
    }
};

} // namespace

class TestUnSyncPopupDlg : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void confirmWhenSynced();
    void secondQuestion_data();
    void secondQuestion();
    void cancelAndCloseCross_data();
    void cancelAndCloseCross();
    void secondQuestionClosedByEscape();
    void ownerDropsPopupWithQuestionOpen();

private:
    // The QPointers turn null once the popup or its frame is destroyed, which the cases use to
    // check teardown; order collects event names.
    struct Popup
    {
        QPointer<UnSyncPopupDlg> dialog;
        QPointer<DialogFrame> frame;
        QStringList order;
    };
    void open(Popup &popup);

    RecordingControl control;
};

void TestUnSyncPopupDlg::initTestCase()
{
    SyncStateControl::install(&control);
}

void TestUnSyncPopupDlg::init()
{
    control.state = SyncStateControl::kSynced;
    control.unsyncs.clear();
    control.order = nullptr;
}

void TestUnSyncPopupDlg::open(Popup &popup)
{
    popup.dialog = new UnSyncPopupDlg();
    popup.frame = popup.dialog->frame();
    // The lambdas capture a pointer to the list, so it must outlive the popup; each Popup lives on
    // its case's stack for the whole case.
    QStringList *order = &popup.order;
    connect(popup.dialog, &UnSyncPopupDlg::envClose, this, [order] { *order << QStringLiteral("envClose"); });
    connect(popup.dialog, &UnSyncPopupDlg::unSynced, this, [order] { *order << QStringLiteral("unSynced"); });
    connect(popup.dialog, &UnSyncPopupDlg::closed, this, [order] { *order << QStringLiteral("closed"); });
    // Hooking the controller to the same list is what lets "unsync" appear in sequence with the
    // signals.
    control.order = order;
    popup.dialog->showDialog();
    QVERIFY(popup.frame->isVisible());
}

void TestUnSyncPopupDlg::confirmWhenSynced()
{
    Popup popup;
    open(popup);
    // With the synced default, OK unsyncs directly: no question exists afterwards and exactly one
    // unsync with false is recorded.
    popup.dialog->okButton()->click();
    QVERIFY(!popup.dialog->confirmDialog());
    QCOMPARE(control.unsyncs, QList<bool>{false});   // the local folder stays
    QTRY_VERIFY(popup.frame.isNull());
    QVERIFY(popup.dialog.isNull());
    // Expected order: envClose, the controller's unsync, unSynced, then closed twice.
    QCOMPARE(popup.order, (QStringList{"envClose", "unsync", "unSynced", "closed", "closed"}));
}

void TestUnSyncPopupDlg::secondQuestion_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("confirm");
    QTest::newRow("syncing, confirmed") << 5 << true;
    QTest::newRow("paused, refused") << 8 << false;
    QTest::newRow("error, confirmed") << 7 << true;
}

void TestUnSyncPopupDlg::secondQuestion()
{
    QFETCH(int, state);
    QFETCH(bool, confirm);
    control.state = state;
    Popup popup;
    open(popup);
    popup.dialog->okButton()->click();
    QPointer<UserNotiDialog> question = popup.dialog->confirmDialog();
    QVERIFY(question);
    QVERIFY(question->frame()->isVisible());
    // Nothing is unsynced while the question is still open.
    QVERIFY(control.unsyncs.isEmpty());

    if (confirm) {
        question->okButton()->click();
        QCOMPARE(control.unsyncs, QList<bool>{false});
        QTRY_VERIFY(popup.frame.isNull());
        QVERIFY(popup.dialog.isNull());
        QTRY_VERIFY(question.isNull());   // deleted by the popup's destruction
        QCOMPARE(popup.order, (QStringList{"envClose", "unsync", "unSynced", "closed", "closed"}));
    } else {
        // Refusing removes only the question: the popup stays on screen and no event at all has
        // been recorded.
        question->cancelButton()->click();
        QTRY_VERIFY(question.isNull());
        QVERIFY(!popup.dialog.isNull());
        QVERIFY(popup.frame->isVisible());
        QVERIFY(control.unsyncs.isEmpty());
        QVERIFY(popup.order.isEmpty());
        // "확인" again asks again.
        popup.dialog->okButton()->click();
        QVERIFY(popup.dialog->confirmDialog());
        popup.dialog->closeDialog();
        QTRY_VERIFY(popup.dialog.isNull());
    }
}

void TestUnSyncPopupDlg::cancelAndCloseCross_data()
{
    QTest::addColumn<bool>("cross");
    QTest::newRow("취소") << false;
    QTest::newRow("close cross") << true;
}

void TestUnSyncPopupDlg::cancelAndCloseCross()
{
    QFETCH(bool, cross);
    Popup popup;
    open(popup);
    // Both ways out are tried: the frame's close cross and the popup's cancel button.
    if (cross)
        popup.frame->closeButton.click();
    else
        popup.dialog->cancelButton()->click();
    QTRY_VERIFY(popup.frame.isNull());
    QVERIFY(popup.dialog.isNull());
    QVERIFY(control.unsyncs.isEmpty());
    QVERIFY(!popup.order.contains(QStringLiteral("envClose")));
    QVERIFY(!popup.order.contains(QStringLiteral("unSynced")));
    // Either way ends without envClose or unSynced and with closed at least twice.
    QVERIFY(popup.order.count(QStringLiteral("closed")) >= 2);
}

void TestUnSyncPopupDlg::secondQuestionClosedByEscape()
{
    control.state = 5;
    Popup popup;
    open(popup);
    popup.dialog->okButton()->click();
    QPointer<UserNotiDialog> question = popup.dialog->confirmDialog();
    QVERIFY(question);
    // Escape on the question destroys it and leaves the popup open with no pending question and no
    // unsync.
    QTest::keyClick(question, Qt::Key_Escape);
    QTRY_VERIFY(question.isNull());
    QVERIFY(!popup.dialog->confirmDialog());
    QVERIFY(popup.frame->isVisible());
    QVERIFY(control.unsyncs.isEmpty());
    // The popup's later end deletes nothing that is already gone.
    popup.dialog->cancelButton()->click();
    QTRY_VERIFY(popup.dialog.isNull());
}

void TestUnSyncPopupDlg::ownerDropsPopupWithQuestionOpen()
{
    control.state = 5;
    Popup popup;
    open(popup);
    popup.dialog->okButton()->click();
    QPointer<UserNotiDialog> question = popup.dialog->confirmDialog();
    QVERIFY(question);
    // Closing and then deleting straight away records a single closed, and the open question is
    // already gone when delete returns; the frame goes later.
    popup.dialog->closeDialog();
    delete popup.dialog.data();
    QCOMPARE(popup.order, QStringList{"closed"});
    QVERIFY(question.isNull());
    QTRY_VERIFY(popup.frame.isNull());
}

TAVO_TEST_MAIN(TestUnSyncPopupDlg)
#include "tst_unsyncpopupdlg.moc"
