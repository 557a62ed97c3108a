// Type-specific data that hold several codec headers for one stream, one
// for each of its rules:
//
//   offset   size  field
//        0      4  "MLTI"
//        4      2  rule count r
//        6     2r  header index of each rule
//     6+2r      2  header count n
//     8+2r         n times: a 32-bit length L, then L bytes, a complete
//                  type-specific header of the stream's kind
//
// The headers differ in what a packet of their rule carries (a rate, a
// channel count). A track serves one of them.
#include "container/multi_header.h"

#include "io/byte_cursor.h"

namespace zurealread {

HeaderChoice ChooseHeader(const uint8_t* data, uint32_t length, uint32_t rule) noexcept {
    HeaderChoice choice;
    choice.bytes = data;
    choice.length = length;
    if (data == nullptr || length < 4 || LoadU32BE(data) != FourCC('M', 'L', 'T', 'I')) return choice;

    choice.count = 0;  // until the table has been read
    ByteCursor in(data, length);
    in.Skip(4);
    const uint16_t ruleCount = in.ReadU16();
    const uint8_t* ruleMap = in.Bytes(2 * uint32_t(ruleCount));
    const uint16_t headerCount = in.ReadU16();
    if (!in.Ok() || headerCount == 0) return choice;

    uint32_t wanted = 0;
    if (rule != kNoRule && rule < ruleCount) {
        const uint32_t named = uint32_t(ruleMap[2 * rule]) << 8 | ruleMap[2 * rule + 1];
        if (named < headerCount) {
            wanted = named;
            choice.rule = rule;
        }
    }
    // Only the headers up to the wanted one need to be whole: a table cut
    // after it still serves its stream.
    for (uint32_t i = 0;; ++i) {
        const uint32_t headerLength = in.ReadU32();
        const uint8_t* header = in.Bytes(headerLength);
        if (!in.Ok()) {
            choice.rule = kNoRule;
            return choice;
        }
        if (i == wanted) {
            choice.bytes = header;
            choice.length = headerLength;
            choice.count = headerCount;
            choice.index = wanted;
            return choice;
        }
    }
}

}  // namespace zurealread
