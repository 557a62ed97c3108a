#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "container/data_scanner.h"
#include "container/header_parser.h"
#include "container/logical_stream_info.h"
#include "container/packet_header.h"
#include "container/real_audio_frames.h"
#include "io/buffered_stream.h"
#include "io/reader_base.h"
#include "platform/thread.h"
#include "tracks/real_track.h"

namespace zurealread {

// Everything that belongs to one open file: the tracks (at most one audio
// and one video), the logical-stream records met while parsing, the data
// scanners and the state of seeking. Its threads, its locks and their
// order: docs/threads.md.
class RealFileReader : public ReaderBase {
public:
    // `rules`: how the header walk reads the file (HeaderRules::UpToData for
    // zuRealReadOMAFileOpen).
    explicit RealFileReader(HeaderRules rules = HeaderRules::Full) noexcept;
    ~RealFileReader() override;

    // The full open: headers, scanners started, first data waited for.
    uint32_t Open(const uint16_t* name, const FileOperations* ops) noexcept override;
    uint32_t Close() noexcept override;
    uint32_t SetParameter(uint32_t id, uintptr_t value) noexcept override;
    uint32_t GetParameter(uint32_t id, void* out) noexcept override;
    uint32_t GetTrack(int32_t index, MediaTrack** out) noexcept override;
    uint32_t Reserved() noexcept override { return ERR_NONE; }

    virtual uint32_t Seek(uint32_t timeMs) noexcept;
    // Stops every scan and resets the tracks; the caller holds every track
    // lock.
    virtual void StopScannersLocked() noexcept;
    // Preview readers only; every other kind answers ERR_INVALID_ARG.
    virtual uint32_t NextFrame(SampleRecord* sample) noexcept;

    // The header-only open with which every open begins.
    uint32_t OpenHeaders(const uint16_t* name, const FileOperations* ops) noexcept;
    // zuRealReadFileOpenFP: OpenHeaders, then every track is marked at its
    // end of data, since no scanner will ever fill its queue.
    uint32_t OpenHeadersOnly(const uint16_t* name, const FileOperations* ops) noexcept;

    LogicalStreamInfo* FindLogical(bool isVideo) const noexcept;
    RealTrack* FindTrackByStream(uint32_t streamNumber) const noexcept;
    RealTrack* FindTrackByKind(bool isVideo) const noexcept;

    // The time the scanners were last positioned at (0 after an open).
    uint32_t SeekTarget() const { return seekTarget.load(std::memory_order_relaxed); }
    int32_t TrackCount() const { return trackCount; }
    RealTrack* TrackAt(int32_t i) const { return i >= 0 && i < 2 ? tracks[i].get() : nullptr; }
    uint32_t FileDuration() const { return fileDuration; }
    uint32_t DataChunkOffset() const { return dataChunkOffset; }

protected:
    bool StartScanners() noexcept;
    // trackLocksHeld: the caller (Seek) holds every track lock, and the
    // tails are read under it.
    bool WaitForFirstData(bool trackLocksHeld) noexcept;
    // A file that is RealAudio without the container (bareAudio): its rows
    // are queued by frameScanner instead of a data scanner. The full open
    // and the seek, each returning with first data queued.
    uint32_t OpenRealAudioRows() noexcept;
    uint32_t SeekRealAudioRows(uint32_t timeMs) noexcept;

    // PARAM_TITLE ... PARAM_COMMENT: field 0 to 3 of the content description.
    uint32_t GetContentText(uint32_t field, void* out) const noexcept;
    // PARAM_DAMAGE_DETAILS: the scanners' report, the header walk's damage
    // and the tracks' empty frames, as much as the caller's record holds.
    uint32_t GetDamageDetails(void* out) const noexcept;
    // The tracks, the counts and durations, the logical streams, the
    // content texts, headerDamage and packetStreams are what the header
    // parser returned (ParsedHeaders), taken over by OpenHeaders and fixed
    // from then on, but for the preview open, which keeps one track.
    std::unique_ptr<RealTrack> tracks[2];
    int32_t trackCount = 0;
    // Bound to the reader's handle only while the headers are parsed.
    BufferedStream headerStream;
    const HeaderRules headerRules;
    uint32_t fileDuration = 0;
    uint32_t dataChunkOffset = 0;
    std::unique_ptr<LogicalStreamInfo> logicalStreams[2];
    // The texts of the first CONT chunk: title, author, copyright, comment.
    ContentText contentTexts[kContentTextCount];
    uint32_t fileSize = 0;
    // What the header walk went on past (PARAM_DAMAGE_DETAILS).
    HeaderDamage headerDamage;
    std::unique_ptr<DataScanner> scanners[2];
    // From the parse (ParsedHeaders): the file is one RealAudio stream
    // without the container, its data the rows described; fed by frameScanner
    // (full and preview opens) instead of the scanners. frameScanner is
    // set and reset only while no thread feeds a track (the open, Close
    // after every thread has stopped).
    bool bareAudio = false;
    RealAudioRows bareRows;
    std::unique_ptr<RealAudioFrameScanner> frameScanner;
    // The stream numbers every MDPR declares: what a packet's stream number
    // must be for the scanners to take bytes of unknown meaning for one.
    PacketRule packetStreams;
    // Written by Seek while the scanners are stopped; read by the scanner
    // threads' throttle. The thread start orders it; relaxed is enough.
    std::atomic<uint32_t> seekTarget{0};
    // Set by the scanners after each packet while awaitingFirstData is set,
    // so that WaitForFirstData looks again as soon as something was queued.
    // The flag is a lone value written by the caller's thread: relaxed.
    platform::Event firstDataEvent;
    std::atomic<bool> awaitingFirstData{false};
};

// zuRealReadFileOpenPrvw: keeps one track and reads its frames on the
// caller's thread, without a background thread.
class RealPreviewFileReader final : public RealFileReader {
public:
    uint32_t Open(const uint16_t* name, const FileOperations* ops) noexcept override;
    uint32_t Seek(uint32_t timeMs) noexcept override;
    uint32_t NextFrame(SampleRecord* sample) noexcept override;
};

}  // namespace zurealread
