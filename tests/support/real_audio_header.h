#pragma once

// Builds RealAudio type-specific data (the MDPR's codec header) of version 4
// or 5, every field under the test's control, so that a test can hand a
// track exactly the header that shows its case.

#include <cstdint>
#include <vector>

namespace zutest {

struct RealAudioHeaderSpec {
    uint16_t version = 5;        // offset 4; 4 or 5 selects the layout
    uint16_t headerVersion = 0;  // offset 16; 0 means "same as version"
    uint16_t headerSizeHigh = 0;
    uint16_t codecFlavor = 3;
    uint32_t codedFrameSize = 0x2A0;
    uint32_t bytesPerMinute = 600000;
    uint16_t subPacketHeight = 1;  // h
    uint16_t frameSize = 60;       // F
    uint16_t subPacketSize = 30;   // s (version 5 only)
    uint16_t sampleRate = 22050;
    uint16_t actualSampleRate = 44100;  // version 5 only
    uint16_t bitsPerSample = 16;
    uint16_t channels = 2;
    uint32_t codecFourCC = 0x636F6F6B;  // "cook"
    // Version 4: the length bytes of the interleaver name and the FourCC.
    uint8_t nameLength = 4;
    uint8_t fourCCLength = 4;
    // Version 5: the explicit pattern (written only when the flag is set)
    // and the codec data.
    bool explicitPattern = false;
    std::vector<uint16_t> pattern;
    std::vector<uint8_t> codecData;
};

inline void PutBE16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
    PutBE16(out, v >> 16);
    PutBE16(out, v & 0xFFFF);
}

inline std::vector<uint8_t> BuildRealAudioHeader(const RealAudioHeaderSpec& spec) {
    std::vector<uint8_t> out = {0x2E, 0x72, 0x61, 0xFD};
    PutBE16(out, spec.version);
    out.insert(out.end(), 10, 0xEE);  // not used
    PutBE16(out, spec.headerVersion != 0 ? spec.headerVersion : spec.version);
    PutBE16(out, spec.headerSizeHigh);
    PutBE16(out, 0x0040);  // header size, low half (not used)
    PutBE16(out, spec.codecFlavor);
    PutBE32(out, spec.codedFrameSize);
    PutBE32(out, 0xEEEEEEEE);
    PutBE32(out, spec.bytesPerMinute);
    PutBE32(out, 0xEEEEEEEE);
    PutBE16(out, spec.subPacketHeight);
    PutBE16(out, spec.frameSize);
    if (spec.version == 4) {
        PutBE32(out, 0xEEEEEEEE);
        PutBE16(out, spec.sampleRate);
        PutBE16(out, 0xEEEE);
        PutBE16(out, spec.bitsPerSample);
        PutBE16(out, spec.channels);
        out.push_back(spec.nameLength);
        if (spec.nameLength == 4) PutBE32(out, 0x496E7434);  // "Int4"
        out.push_back(spec.fourCCLength);
        if (spec.fourCCLength == 4) PutBE32(out, spec.codecFourCC);
        out.push_back(0x01);  // interleaved flag
        PutBE16(out, 0xEEEE);
        return out;
    }
    PutBE16(out, spec.subPacketSize);
    PutBE32(out, 0xEEEEEEEE);
    PutBE16(out, spec.sampleRate);
    PutBE16(out, 0xEEEE);
    PutBE16(out, spec.actualSampleRate);
    PutBE16(out, 0xEEEE);
    PutBE16(out, spec.bitsPerSample);
    PutBE16(out, spec.channels);
    PutBE32(out, 0x67656E72);  // "genr"
    PutBE32(out, spec.codecFourCC);
    out.push_back(0x01);  // interleaved flag
    PutBE16(out, 0xEEEE);
    out.push_back(spec.explicitPattern ? 1 : 0);
    if (spec.explicitPattern) {
        for (uint16_t v : spec.pattern) PutBE16(out, v);
    }
    PutBE32(out, static_cast<uint32_t>(spec.codecData.size()));
    out.insert(out.end(), spec.codecData.begin(), spec.codecData.end());
    return out;
}

}  // namespace zutest
