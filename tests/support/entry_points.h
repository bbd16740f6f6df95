// The two exported entries under one contract: CropImage (a RegionRect) and VistrelLocate
// (a VistrelScan). Tests of the caller's memory, refusals and threads run over both as a
// table; each entry says how big its record is, what a caller puts in it before the call,
// and where the answered rectangle lies in it.
#ifndef VISTREL_TESTS_ENTRY_POINTS_H
#define VISTREL_TESTS_ENTRY_POINTS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "vistrel.h"
#include "vistrel_refine.h"

namespace vistrel_test {

struct EntryPoint {
    const char* name;
    size_t recordSize;
    // Fills what a caller sets before the call (the size field of a VistrelScan).
    void (*prepare)(uint8_t* record);
    bool (*call)(const uint8_t* pixels, const ImageInfo* info, uint8_t* record);
    RegionRect (*rect)(const uint8_t* record);
};

inline void PrintTo(const EntryPoint& entry, std::ostream* os) { *os << entry.name; }

inline const EntryPoint kCropImage{
    "CropImage", sizeof(RegionRect), [](uint8_t*) {},
    [](const uint8_t* pixels, const ImageInfo* info, uint8_t* record) {
        return CropImage(pixels, info, reinterpret_cast<RegionRect*>(record));
    },
    [](const uint8_t* record) {
        RegionRect r;
        std::memcpy(&r, record, sizeof r);
        return r;
    }};

inline const EntryPoint kVistrelLocate{
    "VistrelLocate", sizeof(VistrelScan),
    [](uint8_t* record) {
        const uint32_t size = sizeof(VistrelScan);
        std::memcpy(record + offsetof(VistrelScan, size), &size, sizeof size);
    },
    [](const uint8_t* pixels, const ImageInfo* info, uint8_t* record) {
        return VistrelLocate(pixels, info, reinterpret_cast<VistrelScan*>(record));
    },
    [](const uint8_t* record) {
        RegionRect r;
        std::memcpy(&r, record + offsetof(VistrelScan, rect), sizeof r);
        return r;
    }};

inline const EntryPoint kEntryPoints[] = {kCropImage, kVistrelLocate};

// An entry's record between two canaries, every byte a marker that no answer has, then
// prepared as a caller would: after a false answer all of it must still be as prepared.
class EntryRecord {
public:
    explicit EntryRecord(const EntryPoint& entry) : entry_(entry), bytes_(kCanary + entry.recordSize + kCanary, 0xA5) {
        entry.prepare(record());
        prepared_ = bytes_;
    }

    uint8_t* record() { return bytes_.data() + kCanary; }
    const uint8_t* record() const { return bytes_.data() + kCanary; }
    bool Call(const uint8_t* pixels, const ImageInfo* info, bool nullRecord = false) {
        return entry_.call(pixels, info, nullRecord ? nullptr : record());
    }
    RegionRect rect() const { return entry_.rect(record()); }
    bool Untouched() const { return bytes_ == prepared_; }
    bool CanariesUntouched() const {
        return std::memcmp(bytes_.data(), prepared_.data(), kCanary) == 0 &&
               std::memcmp(bytes_.data() + kCanary + entry_.recordSize, prepared_.data() + kCanary + entry_.recordSize,
                           kCanary) == 0;
    }
    // The record's own bytes, canaries left out.
    std::vector<uint8_t> Bytes() const { return {record(), record() + entry_.recordSize}; }

private:
    static constexpr size_t kCanary = 16;
    const EntryPoint& entry_;
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> prepared_;
};

}  // namespace vistrel_test

#endif  // VISTREL_TESTS_ENTRY_POINTS_H
