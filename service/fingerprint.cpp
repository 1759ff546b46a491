/*
 * Builds a record of per-slot SHA-256 digests of machine properties and compares it against a
 * stored record. build fills each slot from one property read from a fingerprint generator.
 * hashAll and compare hash each slot a second time. compare checks those second hashes against a
 * stored record, zeroes the stored slots that differ and marks the outcome per slot in both
 * records. check runs build and compare on a temporary record and wipes it afterwards.
 */
#include "service/fingerprint.h"

#include "service/ifpgenerator.h"

#include <cryptopp/misc.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstring>
#include <memory>

int FingerPrint::clear(FingerPrintRecord &record)
{
    record.fill(0);
    return 0;
}

int FingerPrint::count(const FingerPrintRecord &record)
{
    // A slot counts as used when any of its bytes is nonzero, so slots zeroed by clear or by
    // compare are not counted.
    int used = 0;
    for (int j = 0; j < kSlotCount; ++j) {
        const auto begin = record.begin() + j * kSlotLength;
        if (std::any_of(begin, begin + kSlotLength, [](unsigned char byte) { return byte != 0; }))
            ++used;
    }
    return used;
}

bool FingerPrint::hashAll(FingerPrintRecord &destination, FingerPrintRecord &source)
{
    for (int j = 0; j < kSlotCount; ++j)
        CryptoPP::SHA256().CalculateDigest(slot(destination, j), slot(source, j), kSlotLength);
    source[kMarkerOffset] = 1;
    return true;
}

int FingerPrint::build(FingerPrintRecord &record)
{
    IFPGenerator *created = nullptr;
    createFingerprintGenerator(created);
    const std::unique_ptr<IFPGenerator> source(created);
    for (int j = 0; j < kSlotCount; ++j) {
        QByteArray text = readMachineProperty(*source, j);
        try {
            CryptoPP::SHA256().CalculateDigest(slot(record, j),
                                               reinterpret_cast<const CryptoPP::byte *>(text.constData()),
                                               size_t(text.size()));
        } catch (const CryptoPP::Exception &) {
            // The property text is zeroed on both the failing and the normal path, so no slot's
            // input stays in the buffer.
            text.fill('\0');
            return kFailed;
        }
        text.fill('\0');
    }
    record[kMarkerOffset] = 0;
    return 0;
}

int FingerPrint::compare(FingerPrintRecord &current, FingerPrintRecord &stored)
{
    // Starts from all slots and drops one per mismatch, so two differing slots give kSlotCount
    // minus two.
    int unchanged = kSlotCount;
    for (int j = 0; j < kSlotCount; ++j) {
        unsigned char digest[kSlotLength];
        try {
            CryptoPP::SHA256().CalculateDigest(digest, slot(current, j), kSlotLength);
        } catch (const CryptoPP::Exception &) {
            return kFailed;
        }
        const bool same = std::memcmp(digest, slot(stored, j), kSlotLength) == 0;
        if (!same) {
            std::memset(slot(stored, j), 0, kSlotLength);
            --unchanged;
        }
        current[kFlagOffset + j] = same ? 0 : 1;
        stored[kFlagOffset + j] = same ? 0 : 1;
    }
    return unchanged;
}

int FingerPrint::check(FingerPrintRecord &stored)
{
    FingerPrintRecord current {};
    build(current);
    const int result = compare(current, stored);
    // Wipes the freshly built digests so they do not linger in stack memory once the comparison is
    // done.
    CryptoPP::SecureWipeBuffer(current.data(), current.size());
    return result;
}
