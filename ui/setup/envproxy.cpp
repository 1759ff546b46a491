/*
 * Lays out the proxy tab: a proxy switch, a type combo, server and port fields, and a user and
 * password under a password switch. The two checkboxes control which fields are enabled. Use proxy
 * enables or disables the type, server, port and password switch. The password switch enables the
 * user and password fields, but only while the proxy is on. loadSettings fills everything from the
 * stored settings and the session's saved credential. The port field drops any key that
 * isDigitFieldKey refuses. Nothing here stores the values; they stay in the widgets.
 */
#include "ui/setup/envproxy.h"

#include "service/tavosession.h"
#include "ui/setup/envactions.h"
#include "ui/setup/envadvance.h"
#include "ui/setup/setupform.h"

#include <QKeyEvent>

using namespace SetupForm;

namespace {

// Grey 12px paragraph whose weight is chosen by the caller: 600 for row titles, 400 for the port
// label.
QString richText(const QString &text, int weight)
{
    return paragraph(text, QStringLiteral("#333333"), 12, weight);
}

} // namespace

EnvProxy::EnvProxy(QWidget *parent)
    : QWidget(parent)
{
    setupForm();
    for (QLabel *label : {&label_1, &label_2, &label_3, &label_4, &label_5})
        setPixelFont(label, 12, -1);
    // clicked fires only on user clicks, not on setChecked, so loadSettings calls both handlers
    // itself.
    connect(&check_use_proxy, &QCheckBox::clicked, this, &EnvProxy::onClickUseProxy);
    connect(&check_use_password, &QCheckBox::clicked, this, &EnvProxy::onClickUsePassword);
    // Not part of the form: no object name, as wide as the server field.
    m_proxyTypeCombo.setParent(this);
    // Lines up with the server field's left edge and width.
    m_proxyTypeCombo.setGeometry(95, 67, 152, 20);
    m_proxyTypeCombo.addItem(QStringLiteral("HTTP"));
    m_proxyTypeCombo.addItem(QStringLiteral("SOCKS5"));
    // Every key press in the port field passes through eventFilter first.
    lineEdit_port.installEventFilter(this);
    loadSettings();
}

EnvProxy::~EnvProxy() = default;

void EnvProxy::setupForm()
{
    setObjectName(QStringLiteral("EnvProxy"));
    resize(400, 320);
    EnvStyle::setTabTextColours(this);

    placeLabel(&label_1, this, "label_1", QRect(0, 12, 91, 16), richText(QStringLiteral("· 프록시 설정"), 600));
    placeWidget(&check_use_proxy, this, "check_use_proxy", QRect(95, 10, 231, 21));
    check_use_proxy.setText(QStringLiteral("프록시 설정을 사용합니다."));
    placeImage(&label_10, this, "label_10", QRect(0, 48, 350, 1), QStringLiteral(":/image/res/img_dot.png"));
    placeLabel(&label_2, this, "label_2", QRect(0, 69, 91, 16), richText(QStringLiteral("· 프록시 유형"), 600));
    placeImage(&label_7, this, "label_7", QRect(0, 104, 350, 1), QStringLiteral(":/image/res/img_dot.png"));
    placeLabel(&label_3, this, "label_3", QRect(0, 125, 71, 16), richText(QStringLiteral("· 서버"), 600));
    placeWidget(&lineEdit_server, this, "lineEdit_server", QRect(95, 123, 152, 20));
    lineEdit_server.setDragEnabled(true);
    placeLabel(&label_8, this, "label_8", QRect(252, 125, 31, 16), richText(QStringLiteral("포트"), 400));
    placeWidget(&lineEdit_port, this, "lineEdit_port", QRect(281, 123, 51, 20));
    placeWidget(&check_use_password, this, "check_use_password", QRect(95, 150, 141, 21));
    check_use_password.setText(QStringLiteral("암호 사용"));
    placeImage(&label_9, this, "label_9", QRect(0, 187, 350, 1), QStringLiteral(":/image/res/img_dot.png"));
    placeLabel(&label_4, this, "label_4", QRect(0, 208, 71, 16), richText(QStringLiteral("· 사용자"), 600));
    placeWidget(&lineEdit_userid, this, "lineEdit_userid", QRect(95, 208, 238, 20));
    placeLabel(&label_5, this, "label_5", QRect(0, 238, 71, 16), richText(QStringLiteral("· 암호"), 600));
    placeWidget(&lineEdit_password, this, "lineEdit_password", QRect(95, 238, 238, 20));
    for (QLabel *line : {&label_10, &label_7, &label_9})
        line->setLineWidth(0);
}

void EnvProxy::loadSettings()
{
    check_use_proxy.setChecked(EnvStyle::isOn(EnvStyle::setting("UseProxy")));
    // Each handler is called right after its setChecked so the enabled states match the loaded
    // values.
    onClickUseProxy();
    check_use_password.setChecked(EnvStyle::isOn(EnvStyle::setting("UseProxyAuth")));
    onClickUsePassword();
    // Any stored type other than HTTP, empty included and in any letter case compared, selects
    // SOCKS5 at index 1.
    const bool http = EnvStyle::setting("ProxyType").compare(QLatin1String("HTTP"), Qt::CaseInsensitive) == 0;
    m_proxyTypeCombo.setCurrentIndex(http ? 0 : 1);
    lineEdit_server.setText(EnvStyle::setting("ProxyServer"));
    lineEdit_port.setText(EnvStyle::setting("ProxyPort"));
    lineEdit_password.setEchoMode(QLineEdit::Password);
    // The credential is loaded only when password use is on; otherwise the two fields keep
    // whatever text they had.
    if (check_use_password.isChecked()) {
        QString user, password;
        TavoSession::instance()->loadProxyCredential(user, password);
        lineEdit_userid.setText(user);
        lineEdit_password.setText(password);
    }
}

// Takes the same path as a user click, so the dependent fields follow.
void EnvProxy::setUseProxy(bool on)
{
    check_use_proxy.setChecked(on);
    onClickUseProxy();
}

void EnvProxy::setField(QLineEdit *field, bool enabled)
{
    field->setEnabled(enabled);
    // The style sheet is swapped along with the enabled state, so a disabled field also looks
    // disabled.
    field->setStyleSheet(enabled ? EnvStyle::enabledField() : EnvStyle::disabledField());
}

void EnvProxy::onClickUseProxy()
{
    const bool on = check_use_proxy.isChecked();
    m_proxyTypeCombo.setEnabled(on);
    setField(&lineEdit_server, on);
    setField(&lineEdit_port, on);
    check_use_password.setEnabled(on);
    // Turning the proxy on restores the user and password fields to what the password switch says;
    // turning it off disables them whatever that switch says.
    if (on) {
        onClickUsePassword();
    } else {
        setField(&lineEdit_userid, false);
        setField(&lineEdit_password, false);
    }
}

void EnvProxy::onClickUsePassword()
{
    const bool on = check_use_password.isChecked();
    setField(&lineEdit_userid, on);
    setField(&lineEdit_password, on);
}

bool EnvProxy::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &lineEdit_port && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        qDebug("Key = %d", key);
        // A refused key is accepted and filtered out, so the port field never sees it; allowed
        // keys and all other events go on as usual.
        if (!EnvStyle::isDigitFieldKey(key)) {
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
