// PLACEHOLDER: the data scanner is built by its own change.
#include "container/data_scanner.h"

namespace zurealread {

DataScanner::DataScanner() noexcept = default;
DataScanner::~DataScanner() { Close(); }
bool DataScanner::Init(const uint16_t*, const FileOperations*, std::unique_ptr<RealTrack>*, int32_t,
                       uint32_t) noexcept {
    return false;
}
bool DataScanner::Start(bool) noexcept { return false; }
void DataScanner::Stop() noexcept {}
void DataScanner::Close() noexcept {}
bool DataScanner::SeekTo(uint32_t) noexcept { return false; }
bool DataScanner::RestartAtFirstPacket() noexcept { return false; }
bool DataScanner::ReadPacket() noexcept { return false; }
uint32_t DataScanner::ScanUntilSample(RealTrack*, SampleRecord*) noexcept { return ERR_END_OF_STREAM; }
bool DataScanner::ServesTrack(const RealTrack*) const noexcept { return false; }
void DataScanner::MarkEndOfData(bool) noexcept {}
void DataScanner::ScanLoop(void*) noexcept {}

}  // namespace zurealread
