#pragma once

#include <cstdint>

namespace zurealread {

// No rule chose the header (the stream has no selected rule, or its rule
// names no header the table holds).
constexpr uint32_t kNoRule = 0xFFFFFFFF;

// Which of a stream's codec headers a track was built from.
struct HeaderChoice {
    // The header's bytes: a view into the type-specific data.
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    // Headers the data hold: 1 for data that are one header, the table's
    // count for an MLTI table, 0 for a table that cannot be read (bytes
    // are then the data themselves, which no track takes for a header).
    uint32_t count = 1;
    uint32_t index = 0;
    uint32_t rule = kNoRule;  // the rule whose entry named the header
};

// The header to build a track from. Data that do not start with "MLTI"
// are one header, chosen whole. A table gives the header its `rule` names
// (kNoRule: none is selected), or its first header when the rule is beyond
// the table or names a header it does not hold.
HeaderChoice ChooseHeader(const uint8_t* data, uint32_t length, uint32_t rule) noexcept;

}  // namespace zurealread
