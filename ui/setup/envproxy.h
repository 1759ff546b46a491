#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

// The proxy tab of the settings dialog ("프록시 설정"): the proxy switch,
// type, host and port, and the optional user and password (kept as the
// encrypted "proxy" credential). It loads once, when built, and writes
// nothing itself: the dialog's save reads the accessors. GUI thread only.
class EnvProxy : public QWidget
{
    Q_OBJECT
public:
    explicit EnvProxy(QWidget *parent = nullptr);
    ~EnvProxy() override;

    void loadSettings();
    void setUseProxy(bool on);

    bool useProxy() const { return check_use_proxy.isChecked(); }
    QString proxyType() const { return m_proxyTypeCombo.currentText(); }
    QString proxyServer() const { return lineEdit_server.text(); }
    QString proxyPort() const { return lineEdit_port.text(); }
    bool useProxyAuth() const { return check_use_password.isChecked(); }
    QString proxyUserId() const { return lineEdit_userid.text(); }
    QString proxyPassword() const { return lineEdit_password.text(); }

    // For tests and screenshots.
    QCheckBox *useProxyBox() { return &check_use_proxy; }
    QCheckBox *usePasswordBox() { return &check_use_password; }
    QComboBox *typeCombo() { return &m_proxyTypeCombo; }
    QLineEdit *serverEdit() { return &lineEdit_server; }
    QLineEdit *portEdit() { return &lineEdit_port; }
    QLineEdit *userEdit() { return &lineEdit_userid; }
    QLineEdit *passwordEdit() { return &lineEdit_password; }

    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onClickUseProxy();
    void onClickUsePassword();

private:
    void setupForm();
    static void setField(QLineEdit *field, bool enabled);

    QLabel label_1;
    QCheckBox check_use_proxy;
    QLabel label_10;
    QLabel label_2;
    QComboBox m_proxyTypeCombo;
    QLabel label_7;
    QLabel label_3;
    QLineEdit lineEdit_server;
    QLabel label_8;
    QLineEdit lineEdit_port;
    QCheckBox check_use_password;
    QLabel label_9;
    QLabel label_4;
    QLineEdit lineEdit_userid;
    QLabel label_5;
    QLineEdit lineEdit_password;
};
