/*
 * Tests RsaSignature: key generation and export, signing and verifying, the built-in public key,
 * error codes on bad input, and DER round trips. initTestCase generates one key pair and keeps
 * both halves as base64 strings for the other tests. Signing loads the private half, and checking
 * loads only the public half with the signature given in base64, so every test depends on
 * initTestCase succeeding.
 */
#include "common/rsasignature.h"
#include "support/testenvironment.h"

#include <string>

// Signs with a key pair made here; the verifying side is handed only the
// public half, as the program would hold it.
class TestRsaSignature : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void builtInKeyLoads();
    void verify_data();
    void verify();
    void nulEndsTheMessage();
    void emptySignature();
    void badKeyData();
    void keysRoundTrip();

private:
    std::string publicKey;
    std::string privateKey;
};

void TestRsaSignature::initTestCase()
{
    RsaSignature maker;
    QVERIFY(maker.generateKeys());
    publicKey = maker.exportPublicKeyBase64();
    privateKey = maker.exportPrivateKeyBase64();
    QVERIFY(!publicKey.empty());
    QVERIFY(!privateKey.empty());
}

void TestRsaSignature::builtInKeyLoads()
{
    RsaSignature signature;
    // A default object already holds the built-in public key, loaded with no error.
    QCOMPARE(signature.errorCode, 0);
    QVERIFY(signature.errorText.empty());
    const std::string der = signature.exportPublicKeyDer();
    QCOMPARE(int(der.size()), 160);
    // 160 bytes make 54 groups of three, and base64 writes 4 characters per group: 54 * 4 = 216.
    QCOMPARE(int(std::string(signature.exportPublicKeyBase64()).size()), 216);
}

void TestRsaSignature::verify_data()
{
    QTest::addColumn<QByteArray>("signedText");
    QTest::addColumn<QByteArray>("checkedText");
    QTest::addColumn<int>("flipSignatureByte");   // -1: leave it
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("errorCode");
    const QByteArray url = "http://update.example.test/TavoCloudSetup_1.1.0.46.exe";
    QTest::newRow("exact bytes") << url << url << -1 << true << 0;
    // Changing 46 to 47 in the checked text must fail verification with error code 3, the same
    // code a changed signature gives.
    QTest::newRow("message changed") << url << QByteArray(url).replace("46", "47") << -1 << false << 3;
    QTest::newRow("signature changed") << url << url << 10 << false << 3;
    QTest::newRow("hex digest") << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709")
                                << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709") << -1 << true << 0;
}

void TestRsaSignature::verify()
{
    QFETCH(QByteArray, signedText);
    QFETCH(QByteArray, checkedText);
    QFETCH(int, flipSignatureByte);
    QFETCH(bool, valid);
    QFETCH(int, errorCode);

    RsaSignature signer;
    QVERIFY(signer.loadPrivateKeyBase64(privateKey.data(), int(privateKey.size())));
    std::string raw = signer.sign(signedText.constData(), signedText.size());
    // Every signature is 128 bytes, the size of the generated key.
    QCOMPARE(int(raw.size()), 128);
    if (flipSignatureByte >= 0)
        raw[size_t(flipSignatureByte)] ^= 0x01;
    RsaSignature encoder;
    // The checker takes its signature in base64, so the raw bytes are encoded first.
    const QByteArray base64 = QByteArray::fromStdString(raw).toBase64();

    RsaSignature checker;
    QVERIFY(checker.loadPublicKeyBase64(publicKey.data(), int(publicKey.size())));
    QVERIFY(checker.setSignature(base64.constData(), base64.size()));
    // verify takes only a NUL-terminated string with no length, so the message ends at its first
    // NUL byte.
    QCOMPARE(checker.verify(checkedText.constData()), valid);
    QCOMPARE(checker.errorCode, errorCode);
}

void TestRsaSignature::nulEndsTheMessage()
{
    RsaSignature signer;
    QVERIFY(signer.loadPrivateKeyBase64(privateKey.data(), int(privateKey.size())));
    const char *base64 = signer.signBase64("abc", 3);
    QVERIFY(base64);
    const std::string text(base64);

    RsaSignature checker;
    QVERIFY(checker.loadPublicKeyBase64(publicKey.data(), int(publicKey.size())));
    QVERIFY(checker.setSignature(text.data(), int(text.size())));
    const char withNul[] = {'a', 'b', 'c', '\0', 'd', 'e', '\0'};
    // The signature was made over "abc" alone. It still verifies because verify stops reading at
    // the first NUL.
    QVERIFY(checker.verify(withNul));
}

void TestRsaSignature::emptySignature()
{
    RsaSignature checker;
    // An empty signature is accepted by setSignature, but the later verify fails with a nonzero
    // error code.
    QVERIFY(checker.setSignature("", 0));
    QVERIFY(!checker.verify("anything"));
    QVERIFY(checker.errorCode != 0);

    // Decodes to fewer than the key's 128 bytes.
    const QByteArray shortSignature = QByteArray(64, 'x').toBase64();
    RsaSignature shortChecker;
    QVERIFY(shortChecker.setSignature(shortSignature.constData(), shortSignature.size()));
    QVERIFY(!shortChecker.verify("anything"));
}

void TestRsaSignature::badKeyData()
{
    RsaSignature signature;
    const char notDer[] = "this is no key";
    // sizeof - 1 leaves out the terminating NUL. The error text carries the decoder's message.
    QVERIFY(!signature.loadPublicKeyDer(notDer, int(sizeof notDer - 1)));
    QCOMPARE(signature.errorCode, 1);
    QVERIFY(signature.errorText.find("BER decode error") != std::string::npos);
    // A too-short base64 private key fails with the same error code 1.
    QVERIFY(!signature.loadPrivateKeyBase64("AAAA", 4));
    QCOMPARE(signature.errorCode, 1);
    // A signer without a private key makes nothing.
    RsaSignature empty;
    QVERIFY(empty.signBase64("x", 1) == nullptr);
}

void TestRsaSignature::keysRoundTrip()
{
    RsaSignature first;
    QVERIFY(first.loadPrivateKeyBase64(privateKey.data(), int(privateKey.size())));
    const std::string der = first.exportPrivateKeyDer();
    RsaSignature second;
    QVERIFY(second.loadPrivateKeyDer(der.data(), int(der.size())));
    // Exporting a key that was loaded from DER gives back exactly the same bytes.
    QCOMPARE(QByteArray::fromStdString(second.exportPrivateKeyDer()), QByteArray::fromStdString(der));
}

TAVO_TEST_MAIN(TestRsaSignature)
#include "tst_rsasignature.moc"
