// PLACEHOLDER: scanning control and seeking are built by their own change.
#include "reader/real_file_reader.h"

namespace zurealread {

uint32_t RealFileReader::Open(const uint16_t* name, const FileOperations* ops) noexcept {
    const uint32_t code = OpenHeaders(name, ops);
    if (code != ERR_NONE) return code;
    return StartScanners() ? ERR_NONE : ERR_FAILED;
}
bool RealFileReader::StartScanners() noexcept { return false; }
bool RealFileReader::WaitForFirstData() noexcept { return true; }
bool RealFileReader::WaitForRoom(RealTrack*) noexcept { return false; }
void RealFileReader::StopScanners() noexcept {}
uint32_t RealFileReader::Seek(uint32_t) noexcept { return ERR_FAILED; }
void RealFileReader::NotifyConsumed(const RealTrack*) noexcept {}

}  // namespace zurealread
