// The full open, the scanners' control and the seek of a RealFileReader,
// whichever rules its headers were read by.
#include <new>

#include "reader/real_file_reader.h"
#include "tracks/real_audio_track.h"

namespace zurealread {
namespace {

// An open or a seek returns once every track has data this far past the
// target (or cannot get more).
constexpr uint32_t kFirstDataSpanMs = 3000;
constexpr uint32_t kFirstDataPollMs = 1;

uint32_t FirstDataGoal(uint32_t targetMs) {
    return targetMs > UINT32_MAX - kFirstDataSpanMs ? UINT32_MAX : targetMs + kFirstDataSpanMs;
}

}  // namespace

uint32_t RealFileReader::Open(const uint16_t* name, const FileOperations* ops) noexcept {
    const uint32_t code = OpenHeaders(name, ops);
    if (code != ERR_NONE) return code;
    if (bareAudio) return OpenRealAudioRows();
    if (!StartScanners()) return ERR_FAILED;
    // A scanner thread that cannot be created fails the open: its tracks
    // would never get data.
    if (!WaitForFirstData(false)) return ERR_FAILED;
    return ERR_NONE;
}

// One scanner serves both tracks when their packets lie in the same DATA
// chunk; otherwise each track gets its own, with its own handle and stream.
bool RealFileReader::StartScanners() noexcept {
    for (auto& scanner : scanners) scanner.reset();
    if (trackCount <= 0 || trackCount > 2) return false;
    for (int32_t i = 0; i < trackCount; ++i) {
        if (!tracks[i]) return false;
    }
    const bool shared = trackCount == 2 && tracks[0]->dataOffset == tracks[1]->dataOffset;
    const int32_t scannerCount = trackCount == 2 && !shared ? 2 : 1;
    for (int32_t i = 0; i < scannerCount; ++i) {
        std::unique_ptr<DataScanner> scanner(new (std::nothrow) DataScanner());
        if (!scanner) return false;
        const int32_t served = shared ? 2 : 1;
        if (!scanner->Init(fileName, fileOperations, &tracks[i], served, tracks[i]->dataOffset)) {
            return false;
        }
        scanner->SetProgressSignal(&firstDataEvent, &awaitingFirstData);
        scanner->SetPacketRule(packetStreams, tracks[i]->dataEnd, tracks[i]->dataGrowsTo);
        scanners[i] = std::move(scanner);
    }
    return true;
}

// Starts every scanner on its own thread and polls until each track has a
// queued entry kFirstDataSpanMs past the seek target, has reached its end of
// data, or will never queue anything (disabled); or until the scanner that
// feeds it waits for room (a queue has filled up, and nothing consumes
// during the wait) or for a file still being written to grow. With two
// scanners each track waits for its own.
bool RealFileReader::WaitForFirstData(bool trackLocksHeld) noexcept {
    for (auto& scanner : scanners) {
        if (scanner) scanner->Stop();
    }
    firstDataEvent.Clear();
    awaitingFirstData.store(true, std::memory_order_relaxed);
    const uint32_t goal = FirstDataGoal(seekTarget.load(std::memory_order_relaxed));
    for (auto& scanner : scanners) {
        if (scanner) scanner->SetFirstDataGoal(goal);
    }
    bool started = true;
    for (auto& scanner : scanners) {
        if (scanner && !scanner->Start(false)) {
            // Its tracks would wait for ever: mark them at their end, so
            // that requests answer at once.
            scanner->MarkEndOfData(false);
            started = false;
        }
    }
    if (!started) {
        awaitingFirstData.store(false, std::memory_order_relaxed);
        return false;
    }
    bool done[2];
    const DataScanner* feeder[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        done[i] = !tracks[i] || i >= trackCount;
        for (const auto& s : scanners) {
            if (!done[i] && s && s->ServesTrack(tracks[i].get())) feeder[i] = s.get();
        }
    }
    for (;;) {
        for (int i = 0; i < 2; ++i) {
            if (done[i]) continue;
            RealTrack* track = tracks[i].get();
            uint32_t tail = 0;
            done[i] = track->Disabled() || track->endOfData.load(std::memory_order_acquire) ||
                      (feeder[i] != nullptr && (feeder[i]->Throttle().Throttled() || feeder[i]->AwaitingGrowth())) ||
                      ((trackLocksHeld ? track->TailTimestampLocked(&tail) : track->TailTimestamp(&tail)) &&
                       tail >= goal);
        }
        if (done[0] && done[1]) break;
        // At most one poll interval; a scanner that queued a packet (or
        // ended, or waits for room) ends the wait at once.
        firstDataEvent.WaitMs(kFirstDataPollMs);
    }
    awaitingFirstData.store(false, std::memory_order_relaxed);
    // A scanner that has queued what we waited for holds still until now.
    for (auto& scanner : scanners) {
        if (scanner) scanner->Wake();
    }
    return true;
}

void RealFileReader::StopScannersLocked() noexcept {
    if (frameScanner) frameScanner->Stop();
    for (auto& scanner : scanners) {
        if (scanner) scanner->Stop();
    }
    for (auto& track : tracks) {
        if (track) track->ResetLocked();
    }
}

// Every scanner is positioned for the target before any thread starts: the
// one that serves the video track first, since the time its key frame
// lands at is where the other scanner's audio must begin (see
// DataScanner::PrepareSeek).
uint32_t RealFileReader::Seek(uint32_t timeMs) noexcept {
    if (frameScanner) return SeekRealAudioRows(timeMs);
    if (!scanners[0]) return ERR_FAILED;  // headers only: nothing would ever come
    RealTrack* first = tracks[0].get();
    RealTrack* second = tracks[1].get();
    // A request on either track waits here until the seek is done, and is
    // then served from the new queue.
    if (first != nullptr) first->trackLock.Enter();
    if (second != nullptr) second->trackLock.Enter();
    StopScannersLocked();
    DataScanner* lead = nullptr;
    RealTrack* video = FindTrackByKind(true);
    for (auto& scanner : scanners) {
        if (scanner && video != nullptr && scanner->ServesTrack(video)) lead = scanner.get();
    }
    const uint32_t landingMs = lead != nullptr ? lead->PrepareSeek(timeMs, kNoTimestamp) : timeMs;
    for (auto& scanner : scanners) {
        if (scanner && scanner.get() != lead) scanner->PrepareSeek(timeMs, landingMs);
    }
    seekTarget.store(timeMs, std::memory_order_relaxed);
    const bool started = WaitForFirstData(true);
    if (second != nullptr) second->trackLock.Leave();
    if (first != nullptr) first->trackLock.Leave();
    // A scanner that filled its queue while we held the locks could give
    // nothing back and now sits out a throttle pass: end it, so that it goes
    // on at once.
    for (auto& scanner : scanners) {
        if (scanner) scanner->Wake();
    }
    return started ? ERR_NONE : ERR_FAILED;
}

// A RealAudio file without the container: its rows cost no reading to
// find, so first data are queued here, on the caller's thread, before the
// feeding thread starts.
uint32_t RealFileReader::OpenRealAudioRows() noexcept {
    auto* audio = static_cast<RealAudioTrack*>(tracks[0].get());
    if (trackCount != 1 || audio == nullptr) return ERR_FAILED;
    frameScanner.reset(new (std::nothrow) RealAudioFrameScanner(audio, bareRows));
    if (!frameScanner) return ERR_FAILED;
    frameScanner->FeedUntil(FirstDataGoal(0));
    return frameScanner->Start() ? ERR_NONE : ERR_FAILED;
}

// The queue begins with the super-block playing at the target, as after a
// seek in a RealMedia file.
uint32_t RealFileReader::SeekRealAudioRows(uint32_t timeMs) noexcept {
    RealTrack* track = tracks[0].get();
    if (track == nullptr) return ERR_FAILED;
    platform::LockGuard guard(track->trackLock);
    StopScannersLocked();
    frameScanner->PositionAt(timeMs);
    seekTarget.store(timeMs, std::memory_order_relaxed);
    frameScanner->FeedUntil(FirstDataGoal(timeMs));
    const bool started = frameScanner->Start();
    return started ? ERR_NONE : ERR_FAILED;
}

}  // namespace zurealread
