#pragma once

#include <QSslCertificate>
#include <QSslKey>

// A certificate authority made once per test program with the openssl tool,
// and a server certificate it issued for 127.0.0.1 and localhost. Nothing of
// it is kept after the program ends.
class TestAuthority
{
public:
    static const TestAuthority &instance();

    QSslCertificate authority;
    QSslCertificate serverCertificate;
    QSslKey serverKey;
    bool ok = false;

private:
    TestAuthority();
};
