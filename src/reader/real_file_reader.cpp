#include "reader/real_file_reader.h"

#include <cstring>

#include "tracks/real_video_track.h"

namespace zurealread {

RealFileReader::RealFileReader(HeaderRules rules) noexcept : headerRules(rules) {}

// Close first: the scanners must be gone before the tracks they feed.
RealFileReader::~RealFileReader() { RealFileReader::Close(); }

uint32_t RealFileReader::OpenHeaders(const uint16_t* name, const FileOperations* ops) noexcept {
    Close();
    const uint32_t opened = ReaderBase::Open(name, ops);
    if (opened != ERR_NONE) return opened;
    fileSize = ops->size != nullptr ? ops->size(fileHandle, nullptr) : 0;
    if (!headerStream.Init(fileHandle, ops, 0, kStreamWindowBytes)) return ERR_FAILED;
    ParsedHeaders parsed;
    HeaderParser parser(headerStream, fileSize, headerRules, this);
    if (parser.Parse(&parsed) != Status::Done) return ERR_FAILED;
    headerStream.Release();
    for (int i = 0; i < 2; ++i) {
        tracks[i] = std::move(parsed.tracks[i]);
        logicalStreams[i] = std::move(parsed.logicalStreams[i]);
    }
    trackCount = parsed.trackCount;
    fileDuration = parsed.fileDuration;
    dataChunkOffset = parsed.dataChunkOffset;
    for (uint32_t i = 0; i < kContentTextCount; ++i) {
        contentTexts[i] = std::move(parsed.contentTexts[i]);
    }
    headerDamage = parsed.damage;
    packetStreams = parsed.packetStreams;
    bareAudio = parsed.bareAudio;
    bareRows = parsed.bareRows;
    seekTarget.store(0, std::memory_order_relaxed);
    return ERR_NONE;
}

uint32_t RealFileReader::OpenHeadersOnly(const uint16_t* name, const FileOperations* ops) noexcept {
    const uint32_t opened = OpenHeaders(name, ops);
    if (opened != ERR_NONE) return opened;
    for (auto& track : tracks) {
        if (track) track->endOfData.store(true, std::memory_order_release);
    }
    return ERR_NONE;
}

uint32_t RealFileReader::GetTrack(int32_t index, MediaTrack** out) noexcept {
    if (index < 0 || index >= trackCount) return ERR_UNAVAILABLE;
    if (!tracks[index]) return ERR_INVALID_ARG;
    if (out == nullptr) return ERR_INVALID_ARG;
    *out = tracks[index].get();
    return ERR_NONE;
}

uint32_t RealFileReader::SetParameter(uint32_t id, uintptr_t value) noexcept {
    if (id != PARAM_SEEK_POSITION) return ERR_WRONG_PARAM_ID;
    const auto* position = reinterpret_cast<const int64_t*>(value);
    if (position == nullptr) return ERR_INVALID_ARG;
    // A time before the start means the start; one beyond the 32-bit ms
    // range of the file's clock lies past the end of any file, and lands
    // where a seek past the end does.
    const int64_t ms = *position < 0 ? 0 : *position / kTicksPerMs;
    return Seek(ms > int64_t(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(ms));
}

uint32_t RealFileReader::GetParameter(uint32_t id, void* out) noexcept {
    if (id >= PARAM_TITLE && id <= PARAM_COMMENT) return GetContentText(id - PARAM_TITLE, out);
    if (id == PARAM_DAMAGE_REPORT) {
        if (out == nullptr) return ERR_INVALID_ARG;
        DamageReport report = {0, 0, 0, 0};
        for (const auto& scanner : scanners) {
            if (scanner) scanner->AddDamage(&report);
        }
        if (frameScanner) frameScanner->AddDamage(&report);
        std::memcpy(out, &report, sizeof report);  // caller memory carries no alignment promise
        return ERR_NONE;
    }
    if (id == PARAM_DAMAGE_DETAILS) return GetDamageDetails(out);
    if (id != PARAM_DURATION && id != PARAM_TRACK_COUNT) return ERR_WRONG_PARAM_ID;
    if (out == nullptr) return ERR_INVALID_ARG;
    uint32_t value = 0;
    if (id == PARAM_TRACK_COUNT) {
        value = static_cast<uint32_t>(trackCount);
    } else if (fileDuration != 0) {
        value = fileDuration;
    } else {
        for (int32_t i = 0; i < trackCount && i < 2; ++i) {
            if (!tracks[i]) continue;
            const auto ms = static_cast<uint32_t>(static_cast<int64_t>(tracks[i]->durationTicks) /
                                                  kTicksPerMs);
            if (ms > value) value = ms;
        }
    }
    *static_cast<uint32_t*>(out) = value;
    return ERR_NONE;
}

// The caller's size word says how much of the record its header knows; a
// caller built against a later, longer record gets the fields known here.
// Only whole words are written, so a field is never written in part.
uint32_t RealFileReader::GetDamageDetails(void* out) const noexcept {
    if (out == nullptr) return ERR_INVALID_ARG;
    uint32_t room = 0;
    std::memcpy(&room, out, sizeof room);  // caller memory carries no alignment promise
    room &= ~uint32_t(3);
    if (room < sizeof room) return ERR_INVALID_ARG;
    DamageDetails details{};
    for (const auto& scanner : scanners) {
        if (scanner) {
            scanner->AddDamage(&details.scan);
            scanner->AddEndedEarly(&details);
        }
    }
    if (frameScanner) frameScanner->AddDamage(&details.scan);
    details.headerResyncs = headerDamage.resyncs;
    details.streamsDropped = headerDamage.streamsDropped;
    details.indexesDropped = headerDamage.indexesDropped;
    for (int32_t i = 0; i < trackCount && i < 2; ++i) {
        if (tracks[i] && tracks[i]->isVideo) {
            details.emptyFrames += static_cast<const RealVideoTrack*>(tracks[i].get())->EmptyFrames();
        }
    }
    const uint32_t written = room < sizeof details ? room : uint32_t(sizeof details);
    details.size = written;
    std::memcpy(out, &details, written);
    return ERR_NONE;
}

uint32_t RealFileReader::Close() noexcept {
    // Every scanner thread ends before any slot is cleared: a scanner that
    // waits for room looks at every track it feeds (its throttle's seats)
    // and must never meet one being destroyed.
    if (frameScanner) frameScanner->Stop();
    for (auto& scanner : scanners) {
        if (scanner) scanner->Stop();
    }
    frameScanner.reset();
    bareAudio = false;
    for (auto& scanner : scanners) scanner.reset();
    packetStreams = PacketRule();
    for (int i = 0; i < 2; ++i) {
        tracks[i].reset();
        logicalStreams[i].reset();
    }
    for (ContentText& text : contentTexts) text = ContentText();
    ReaderBase::Close();
    return ERR_NONE;
}

uint32_t RealFileReader::NextFrame(SampleRecord* /*sample*/) noexcept { return ERR_INVALID_ARG; }

LogicalStreamInfo* RealFileReader::FindLogical(bool isVideo) const noexcept {
    return zurealread::FindLogical(logicalStreams, isVideo);
}

RealTrack* RealFileReader::FindTrackByStream(uint32_t streamNumber) const noexcept {
    return zurealread::FindTrackByStream(tracks, trackCount, streamNumber);
}

RealTrack* RealFileReader::FindTrackByKind(bool isVideo) const noexcept {
    return zurealread::FindTrackByKind(tracks, trackCount, isVideo);
}

uint32_t RealFileReader::GetContentText(uint32_t field, void* out) const noexcept {
    if (out == nullptr) return ERR_INVALID_ARG;
    if (field >= kContentTextCount || !contentTexts[field].present) return ERR_WRONG_PARAM_ID;
    const ContentText& text = contentTexts[field];
    auto* request = static_cast<CodecHeaderRequest*>(out);
    request->size = text.length;
    if (request->buffer != nullptr && text.length != 0) {
        std::memcpy(request->buffer, text.bytes.get(), text.length);
    }
    return ERR_NONE;
}

}  // namespace zurealread
