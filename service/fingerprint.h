#pragma once

#include <array>

// A fingerprint record: seven 32-byte slots (slot j at byte 32 j), seven
// change flags (byte 224 + j, 1 = property j changed) and a marker (byte
// 231). A built record holds the property keys, SHA-256 of each property's
// text; a stored record holds SHA-256 of each property key.
using FingerPrintRecord = std::array<unsigned char, 232>;

class FingerPrint
{
public:
    static constexpr int kSlotCount = 7;
    static constexpr int kSlotLength = 32;
    static constexpr int kFlagOffset = kSlotCount * kSlotLength;   // 224
    static constexpr int kMarkerOffset = kFlagOffset + kSlotCount; // 231
    static constexpr int kFailed = -7;

    virtual ~FingerPrint() = default;

    static int clear(FingerPrintRecord &record);
    // Slots that are not all zero.
    static int count(const FingerPrintRecord &record);
    // destination slot j = SHA-256 of source slot j; marks the source (231 = 1).
    static bool hashAll(FingerPrintRecord &destination, FingerPrintRecord &source);
    // Fills the slots from this machine; 0, or -7 when a digest fails.
    static int build(FingerPrintRecord &record);
    // The number of unchanged properties, or -7. Sets the flags of both
    // records and zeroes the stored slot of every changed property.
    static int compare(FingerPrintRecord &current, FingerPrintRecord &stored);
    // compare() of a freshly built record with stored.
    static int check(FingerPrintRecord &stored);

    static unsigned char *slot(FingerPrintRecord &record, int index)
    {
        return record.data() + index * kSlotLength;
    }
};
