/*
 * Keeps a credential key split into kShareCount secret shares, any kThreshold of which rebuild it.
 * Each share is XOR-masked, past its clear header, with the SHA-256 of one machine property.
 * Beside each share, the SHA-256 of that property key is stored. recover() builds the current
 * property keys and compares their digests with the stored ones through FingerPrint::compare. Only
 * when at least kThreshold properties are unchanged does it unmask the shares and feed the
 * unchanged ones to the recovery. A key therefore survives a change to some properties, but not to
 * more than kShareCount - kThreshold of them.
 */
#include "service/securekeystore.h"

#include "service/basestore.h"
#include "service/credentialstore.h"
#include "service/fingerprint.h"
#include "service/ifpgenerator.h"

#include <cryptopp/channels.h>
#include <cryptopp/filters.h>
#include <cryptopp/ida.h>
#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

#include <QDebug>

#include <array>
#include <memory>
#include <vector>

namespace {

// For example, name "mail" and j 3 give "mail_KS3". fingerprintPart gives "mail_FP3".
QString keySharePart(const QString &name, int j)
{
    return name + QStringLiteral("_KS%1").arg(j);
}

QString fingerprintPart(const QString &name, int j)
{
    return name + QStringLiteral("_FP%1").arg(j);
}

// The share's number in the clear, as the library names its output channel.
std::string channelName(int j)
{
    // This is the four bytes of j in big-endian order. Its first kHeaderLength bytes become the
    // share's header, from which recover() rebuilds the channel name.
    return CryptoPP::WordToString<CryptoPP::word32>(CryptoPP::word32(j));
}

void digestOf(const unsigned char *bytes, size_t length, unsigned char *digest)
{
    CryptoPP::SHA256().CalculateDigest(digest, bytes, length);
}

} // namespace

SecureKeyStore::SecureKeyStore(BaseStore *store)
    : byteStore(store)
{
}

SecureKeyStore::~SecureKeyStore() = default;

bool SecureKeyStore::scramble(unsigned char *buffer, int length, const unsigned char *key, int keyLength)
{
    // The share must hold at least its header, and keyLength must be positive because it is used
    // as a modulus.
    if (length < kHeaderLength || keyLength <= 0)
        return false;
    // The key index counts from the start of the buffer, so with a 4-byte header the first masked
    // byte, byte 4, uses key byte 4. XOR undoes itself, so this same call masks a share in store()
    // and unmasks it in recover().
    for (int i = kHeaderLength; i < length; ++i)
        buffer[i] ^= key[i % keyLength];
    return true;
}

void SecureKeyStore::fingerprintItem(int index, QByteArray &text, IFPGenerator &source)
{
    // An index out of range reads property 0.
    if (index < 0 || index >= kShareCount)
        index = 0;
    text = readMachineProperty(source, index);
    // The property's text identifies the machine and its user: only its
    // index goes to the log.
    qDebug("fingerprint %d", index);
}

int SecureKeyStore::store(const QString &name, const unsigned char *key, int keyLength)
{
    try {
        // A 32-byte key gives 128 bytes per share, header included. The body's real length is
        // checked against this after the sharing.
        const size_t capacity = size_t(4 * keyLength);
        std::vector<CryptoPP::SecByteBlock> shares;
        std::vector<std::unique_ptr<CryptoPP::ArraySink>> sinks;
        // Every share is stored with the first one's length: should one come
        // out shorter, its tail must be zeros, never leftovers of the heap (a
        // SecByteBlock made with a size is not initialised).
        for (int j = 0; j < kShareCount; ++j) {
            shares.emplace_back();
            shares.back().CleanNew(capacity);
        }
        // The sinks must outlive the sharing, which writes into them.
        CryptoPP::AutoSeededRandomPool pool;
        auto *channels = new CryptoPP::ChannelSwitch;
        for (int j = 0; j < kShareCount; ++j) {
            const std::string channel = channelName(j);
            // The header stays in the clear: recover() takes the channel name from it.
            std::memcpy(shares[j].data(), channel.data(), kHeaderLength);
            sinks.push_back(std::make_unique<CryptoPP::ArraySink>(shares[j].data() + kHeaderLength,
                                                                  capacity - kHeaderLength));
            // Share j's output goes to sink j, after the header.
            channels->AddRoute(channel, *sinks.back(), CryptoPP::DEFAULT_CHANNEL);
        }
        {
            // The ChannelSwitch passes into the sharing filter's ownership. The final true enables
            // padding, which the matching argument of SecretRecovery expects.
            CryptoPP::SecretSharing sharing(pool, kThreshold, kShareCount, channels, true);
            sharing.Put(key, size_t(keyLength));
            // The inner scope ends the sharing before the sink lengths are read.
            sharing.MessageEnd();
        }
        // Share 0's body length is used for every share.
        const CryptoPP::lword produced = sinks[0]->TotalPutLength();
        if (produced + kHeaderLength > capacity)
            return CredentialCode::CryptoFailed;
        const int length = int(produced) + kHeaderLength;

        IFPGenerator *created = nullptr;
        // The isAvailable() result is not used. The fallback makes sure a source always exists.
        createFingerprintGenerator(created);
        const std::unique_ptr<IFPGenerator> source(created);
        for (int j = 0; j < kShareCount; ++j) {
            QByteArray text;
            fingerprintItem(j, text, *source);
            CryptoPP::SecByteBlock propertyKey(kKeyDigestLength);
            // A property that cannot be read gives the empty text, which is still hashed into a
            // key.
            digestOf(reinterpret_cast<const unsigned char *>(text.constData()), size_t(text.size()), propertyKey);
            text.fill('\0');
            if (!scramble(shares[j].data(), length, propertyKey, kKeyDigestLength))
                return CredentialCode::StoreFailed;
            // A failure partway leaves the parts already written for lower j in the store.
            if (!byteStore->write(keySharePart(name, j), shares[j].data(), length))
                return CredentialCode::StoreFailed;
            unsigned char check[kKeyDigestLength];
            // Only a digest of the mask is stored, so the mask itself never reaches the store.
            // recover() compares this digest against the digest of the freshly built property key.
            digestOf(propertyKey, propertyKey.size(), check);
            if (!byteStore->write(fingerprintPart(name, j), check, kKeyDigestLength))
                return CredentialCode::StoreFailed;
        }
        return CredentialCode::Ok;
    } catch (const CryptoPP::Exception &) {
        return CredentialCode::CryptoFailed;
    }
}

bool SecureKeyStore::readPart(const QString &part, QByteArray &bytes)
{
    int length = 0;
    // A first read with no buffer asks for the part's length. The second read fills a buffer of
    // that size.
    if (!byteStore->read(part, nullptr, &length))
        return false;
    bytes = QByteArray(length, '\0');
    return byteStore->read(part, reinterpret_cast<unsigned char *>(bytes.data()), &length);
}

int SecureKeyStore::recover(const QString &name, unsigned char *output, int capacity)
{
    FingerPrintRecord current {};
    FingerPrintRecord stored {};
    // Both records hold key material of the machine; they go on every path.
    struct Wiper {
        FingerPrintRecord &a, &b;
        ~Wiper() { CryptoPP::SecureWipeBuffer(a.data(), a.size()); CryptoPP::SecureWipeBuffer(b.data(), b.size()); }
    } wiper {current, stored};

    // current receives one property key per slot, built from this machine.
    if (FingerPrint::build(current) != 0)
        return CredentialCode::FingerprintFailed;
    for (int j = 0; j < kShareCount; ++j) {
        int length = kKeyDigestLength;
        // Each stored digest goes into slot j of stored, limited to 32 bytes.
        if (!byteStore->read(fingerprintPart(name, j), FingerPrint::slot(stored, j), &length))
            return CredentialCode::StoreFailed;
    }
    // compare() sets current's change flags. recover() later uses those flags to choose which
    // shares to use.
    const int unchanged = FingerPrint::compare(current, stored);
    if (unchanged < 0)
        return CredentialCode::FingerprintFailed;
    if (unchanged < kThreshold)
        return CredentialCode::MachineChanged;

    std::array<QByteArray, kShareCount> shares;
    for (int j = 0; j < kShareCount; ++j) {
        if (!readPart(keySharePart(name, j), shares[j]) || shares[j].size() < kHeaderLength)
            return CredentialCode::StoreFailed;
        // A changed property's key unmasks its share into bytes of no use, but that share is
        // skipped below. The length check above ensures scramble() cannot refuse here.
        scramble(reinterpret_cast<unsigned char *>(shares[j].data()), int(shares[j].size()),
                 FingerPrint::slot(current, j), kKeyDigestLength);
    }

    int result = CredentialCode::Ok;
    try {
        // The sink passes into the recovery's ownership. It writes at most capacity bytes into
        // output.
        auto *sink = new CryptoPP::ArraySink(output, size_t(capacity));
        CryptoPP::SecretRecovery recovery(kThreshold, sink, true);
        std::vector<std::unique_ptr<CryptoPP::ArraySource>> sources;
        // This takes the first kThreshold shares whose property is unchanged. For example, with
        // property 1 changed and a threshold of 4, shares 0, 2, 3 and 4 are used.
        for (int j = 0; j < kShareCount && int(sources.size()) < kThreshold; ++j) {
            if (current[FingerPrint::kFlagOffset + j] != 0)
                continue;
            const QByteArray &share = shares[j];
            // The share's header is the channel name that store() gave it.
            const std::string channel(share.constData(), kHeaderLength);
            sources.push_back(std::make_unique<CryptoPP::ArraySource>(
                reinterpret_cast<const CryptoPP::byte *>(share.constData()) + kHeaderLength,
                size_t(share.size() - kHeaderLength), false, new CryptoPP::ChannelSwitch(recovery, channel)));
        }
        // The recovery joins the shares byte by byte, so they go in turn.
        const CryptoPP::lword portion = 16;
        // The sources are pumped 16 bytes at a time, led by the first one, until it runs dry. Any
        // remaining bytes are then flushed.
        while (sources[0]->Pump(portion)) {
            for (size_t i = 1; i < sources.size(); ++i)
                sources[i]->Pump(portion);
        }
        for (auto &source : sources)
            source->PumpAll();
        const CryptoPP::lword produced = sink->TotalPutLength();
        // An empty result, or one larger than output, is treated as failure.
        if (produced == 0 || produced > CryptoPP::lword(capacity))
            result = CredentialCode::CryptoFailed;
    } catch (const CryptoPP::Exception &) {
        result = CredentialCode::CryptoFailed;
    }
    // The unmasked shares are wiped on every path past the try block.
    for (QByteArray &share : shares)
        share.fill('\0');
    return result;
}
