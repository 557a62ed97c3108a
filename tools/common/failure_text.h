// The words rmprobe and rmdecode use for a file they cannot read, or could
// read only in part, so that both tools say the same thing of the same
// file. Each returns the text that follows "TOOL: FILE: ".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/codes.h"
#include "common/utf16_name.h"
#include "zurealread.h"

namespace zurealread_client {

// Why an open failed. `nameUnits` is the length of the name given to the
// library, in UTF-16 units; `hostErrno` is the errno that the host's open
// callback kept when it refused the file (0 when it kept none). The
// library's code ends the text in parentheses.
//   a name of kNameUnitLimit units or more: the library's limit;
//   ERR_UNAVAILABLE with an errno: the system's words for it ("No such
//     file or directory", "Is a directory", "Permission denied");
//   anything else: the code's meaning ("not a RealMedia file").
inline std::string OpenFailureText(uint32_t code, int hostErrno, size_t nameUnits) {
    std::string text;
    if (code == ERR_INVALID_ARG && nameUnits >= kNameUnitLimit) {
        text = "the name is " + std::to_string(nameUnits) + " UTF-16 units long; the library takes names of at most " +
               std::to_string(kNameUnitLimit - 1);
    } else if (code == ERR_UNAVAILABLE && hostErrno != 0) {
        text = std::strerror(hostErrno);
    } else {
        text = OpenCodeMeaning(code);
    }
    return text + " (" + CodeText(code) + ")";
}

// A name given on the command line that is not UTF-8: it has no UTF-16
// form to give the library.
inline std::string NotUtf8Text() { return "the file name is not valid UTF-8"; }

// A sample fetch that answered ERR_END_OF_STREAM after its size query had
// found the entry: the scan saw the packet, but the file ends before its
// last byte. Everything before it was read, so the tools warn and exit 0.
inline std::string CutShortText(int32_t track, uint32_t index) {
    return "warning: the file ends inside track " + std::to_string(track) + " sample " + std::to_string(index) +
           " (cut short); read to there";
}

// Where a whole read found a sample that the file holds only in part (the
// first such sample): see CutShortText.
struct CutPlace {
    bool found = false;
    int32_t track = 0;
    uint32_t index = 0;
};

// "1 byte", "2 bytes".
inline std::string Counted(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the library's scan passed over, as the warning and rmprobe check
// word it: "the scan passed over 4096 bytes that hold no packet, at 1 place".
inline std::string PassedOverText(const DamageReport& report) {
    return "the scan passed over " + Counted(report.bytesSkipped, "byte", "bytes") + " that hold no packet, at " +
           Counted(report.resyncs, "place", "places");
}

// The library's damage report (PARAM_DAMAGE_DETAILS), read once a read has
// ended; false when the library does not answer it.
inline bool ReadDamageDetails(zuRealReadFile* file, DamageDetails* details) {
    *details = DamageDetails{};
    details->size = sizeof *details;
    if (zuRealReadFileGetParameter(file, PARAM_DAMAGE_DETAILS, details) == ERR_NONE) return true;
    *details = DamageDetails{};
    return false;
}

// The data end inside a packet header, so that no sample names the place.
constexpr const char* kEndsInsidePacketText = "the file ends inside a packet: cut short";

// Each thing the report says was lost, in words, in the order of the
// record; none for a file read without loss. The data ending inside a
// packet is left to the caller, who knows whether a sample names the place
// (see ReadWarningText).
inline std::vector<std::string> LossTexts(const DamageDetails& d) {
    std::vector<std::string> parts;
    if (d.scan.resyncs > 0 || d.scan.bytesSkipped > 0) parts.push_back(PassedOverText(d.scan));
    if (d.headerResyncs > 0) {
        parts.push_back("the headers hold bytes that are no chunk at " + Counted(d.headerResyncs, "place", "places") +
                        ", passed over to the next chunk");
    }
    if (d.streamsDropped > 0) {
        parts.push_back(Counted(d.streamsDropped, "stream", "streams") + " left out: " +
                        (d.streamsDropped == 1 ? "its header" : "their headers") + " could not be read");
    }
    if (d.indexesDropped > 0) {
        parts.push_back(Counted(d.indexesDropped, "index", "indexes") + " dropped: " +
                        (d.indexesDropped == 1 ? "its records do" : "their records do") + " not fit in the chunk");
    }
    if (d.emptyFrames > 0) {
        parts.push_back(Counted(d.emptyFrames, "video frame", "video frames") + " of no bytes, not handed out");
    }
    if (d.endedEarly != 0) {
        parts.push_back("the data end early" +
                        (d.bytesNotRead > 0 ? ", " + Counted(d.bytesNotRead, "byte", "bytes") + " not read" : ""));
    }
    return parts;
}

// The one warning line of a whole read that went to the end of the data:
// empty when nothing was lost. The library's report (read once the read
// has ended) says what the header walk, the scan and the frames lost; `cut`
// says where a sample was cut short. All in one line.
//
// The data end inside a packet also where no sample is cut (the file ends
// inside a packet header): that packet is lost, and the line says so.
inline std::string ReadWarningText(const DamageDetails& details, const CutPlace& cut) {
    std::vector<std::string> parts = LossTexts(details);
    if (details.scan.endedInsidePacket != 0 && !cut.found) parts.push_back(kEndsInsidePacketText);
    if (parts.empty()) return cut.found ? CutShortText(cut.track, cut.index) : std::string();
    std::string text = "warning: damaged: ";
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? "; " : "") + parts[i];
    if (!cut.found) return text + "; read the rest to the end";
    return text + ", and the file ends inside track " + std::to_string(cut.track) + " sample " +
           std::to_string(cut.index) + " (cut short); read to there";
}

// The same fetch when the host saw a read fail: the bytes may be there, the
// system could not deliver them.
inline std::string ReadErrorText(int32_t track, uint32_t index, int hostErrno) {
    return "track " + std::to_string(track) + " sample " + std::to_string(index) + ": read error (" +
           std::strerror(hostErrno) + ")";
}

}  // namespace zurealread_client
