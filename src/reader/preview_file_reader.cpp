// The preview reader: one track, read frame by frame on the caller's thread
// by a scanner that never runs a thread of its own.
#include <new>

#include "reader/real_file_reader.h"
#include "tracks/real_audio_track.h"

namespace zurealread {

uint32_t RealPreviewFileReader::Open(const uint16_t* name, const FileOperations* ops) noexcept {
    const uint32_t code = OpenHeaders(name, ops);
    if (code != ERR_NONE) return code;
    // Keep the video track (the parser keeps at most one of each kind); a
    // file with a single track keeps that one, whatever its kind.
    if (trackCount == 2) {
        if (tracks[0] && !tracks[0]->isVideo) {
            tracks[0] = std::move(tracks[1]);
        } else {
            tracks[1].reset();
        }
        trackCount = 1;
    }
    if (trackCount != 1 || !tracks[0]) return ERR_FAILED;
    if (bareAudio) {
        // Rows pulled one by one by NextFrame, with no thread.
        frameScanner.reset(new (std::nothrow)
                               RealAudioFrameScanner(static_cast<RealAudioTrack*>(tracks[0].get()), bareRows));
        return frameScanner ? ERR_NONE : ERR_INVALID_ARG;
    }
    std::unique_ptr<DataScanner> scanner(new (std::nothrow) DataScanner());
    if (!scanner) return ERR_INVALID_ARG;
    if (!scanner->Init(fileName, fileOperations, &tracks[0], 1, tracks[0]->dataOffset)) {
        return ERR_FAILED;
    }
    scanner->Start(true);  // only stops: no thread
    scanner->SetPacketRule(packetStreams, tracks[0]->dataEnd, tracks[0]->dataGrowsTo);
    scanners[0] = std::move(scanner);
    // Frames keep the timestamps the file gives them.
    tracks[0]->interpolateTimestamps = false;
    return ERR_NONE;
}

// Positions the scan for the next NextFrame, so that a preview can start at a
// time (a thumbnail): the first frame delivered is the last key frame at or
// before the target, whole. Finding it reads packet headers here, on the
// caller's thread.
uint32_t RealPreviewFileReader::Seek(uint32_t timeMs) noexcept {
    DataScanner* scanner = scanners[0].get();
    RealTrack* track = tracks[0].get();
    if (frameScanner && track != nullptr) {
        track->Reset();
        frameScanner->PositionAt(timeMs);
        seekTarget.store(timeMs, std::memory_order_relaxed);
        return ERR_NONE;
    }
    if (scanner == nullptr || track == nullptr) return ERR_FAILED;
    track->Reset();
    scanner->PrepareSeek(timeMs, kNoTimestamp);
    seekTarget.store(timeMs, std::memory_order_relaxed);
    return ERR_NONE;
}

uint32_t RealPreviewFileReader::NextFrame(SampleRecord* sample) noexcept {
    RealTrack* track = tracks[0].get();
    DataScanner* scanner = scanners[0].get();
    if (frameScanner && track != nullptr && sample != nullptr) {
        return SampleCode(frameScanner->PullSample(sample));
    }
    if (track == nullptr || scanner == nullptr || sample == nullptr) return ERR_INVALID_ARG;
    return SampleCode(scanner->ScanUntilSample(track, sample));
}

}  // namespace zurealread
