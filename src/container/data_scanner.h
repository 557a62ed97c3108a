#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "container/key_frame_map.h"
#include "container/packet_header.h"
#include "container/packet_walker.h"
#include "container/seek_locator.h"
#include "io/buffered_stream.h"
#include "platform/thread.h"
#include "tracks/queue_throttle.h"
#include "tracks/real_track.h"

namespace zurealread {

class RealAudioTrack;
class RealVideoTrack;

// A recording in progress (its DATA size left unwritten) is followed for as
// long as it grows: at the end of what it holds the scan asks the host for
// the size once per pass of kThrottlePassMs, and the data end only once the
// file has not grown for this long. A writer that streams its packets
// flushes each as it comes (ffmpeg through a pipe: every 60 to 70 ms at
// 400 kbit/s); one that writes through a stdio buffer of 4 KB flushes every
// 2 s at 16 kbit/s. 3 s covers both, and it is also what a finished file
// whose size was never written (one written through a pipe) costs at its end.
constexpr uint32_t kGrowthIdleMs = 3000;

// Walks one DATA chunk packet by packet and tells the tracks it serves where
// each audio packet, audio unit or video fragment lies. It copies no payload:
// the tracks queue positions and read the bytes later through the reader's
// own handle. The scanner has its own handle and stream, so it reads ahead
// while callers fetch samples.
//
// Normally the scan runs on a thread of its own (Start/Stop); a preview
// reader drives it one packet at a time on the caller's thread instead. The
// served tracks' queues wait at the scanner's throttle.
//
// The controlling thread (the reader's open, seek and close) owns every
// plain member while no scan thread runs (docs/threads.md).
class DataScanner final : private DataEndSource {
public:
    DataScanner() noexcept;
    ~DataScanner();
    DataScanner(const DataScanner&) = delete;
    DataScanner& operator=(const DataScanner&) = delete;

    // Opens its own handle (OPEN_MODE_SCANNER) and stands at the first packet
    // of the DATA chunk at dataOffset. `tracks` points at the first of
    // `trackCount` consecutive reader track slots that it serves.
    bool Init(const uint16_t* name, const FileOperations* ops, std::unique_ptr<RealTrack>* tracks,
              int32_t trackCount, uint32_t dataOffset) noexcept;
    // Stops a running scan; then, unless stopOnly, scans on a new thread.
    // False when the thread cannot be created.
    bool Start(bool stopOnly) noexcept;
    // Asks the thread to end and joins it. No effect without a thread.
    void Stop() noexcept;
    void Close() noexcept;

    // The data end where the packets stop (the DATA chunk's end, or the end
    // of the file where that cannot be trusted), and the streams the file
    // declares: what a packet must look like for the seek's probes. Set by
    // the reader once, before any seek.
    // dataGrowsTo: how far the packets may go on while the file grows (see
    // RealTrack::dataGrowsTo); at the end it knows, the scan asks the host
    // for the file's size again.
    void SetPacketRule(const PacketRule& streams, uint32_t dataEnd, uint32_t dataGrowsTo = 0) noexcept {
        rule = streams;
        rule.SetRange(firstPacketOffset, dataEnd);
        walker.SetRule(rule);
        walker.SetGrowth(this, dataGrowsTo);
        growsTo = dataGrowsTo;
        locatorConfigured = false;
    }

    // The controlling thread, while no scan thread runs and right after the
    // served tracks were reset: positions the scan for a seek to targetMs
    // (see SeekLocator) so that the video track's first frame is the last
    // key frame at or before the target and the audio track's first sample
    // the one playing at that frame's time. landingMs: for a scanner that
    // serves no video, the time another scanner landed at (kNoTimestamp:
    // the target itself). Returns the landing time. The bytes read to find
    // the place are read here, through the scanner's own handle. When the
    // stream fails, the scan starts again at the first packet.
    uint32_t PrepareSeek(uint32_t targetMs, uint32_t landingMs) noexcept;
    // Repositions at the first packet of the DATA chunk; the stream moves
    // when the next packet is read.
    bool RestartAtFirstPacket() noexcept;

    // Reads one packet and hands its contents to a served track; false at
    // the end of the data, on a header that is not a packet, or on a failed
    // read. Once the scan has ended it stays false until repositioned.
    bool ReadPacket() noexcept;
    // Preview: asks the track for its next sample, reading packets for as
    // long as none is queued. What the track's NextSample answers, or End
    // once the data have ended with nothing queued.
    Status ScanUntilSample(RealTrack* track, SampleRecord* sample) noexcept;

    bool ServesTrack(const RealTrack* track) const noexcept { return ServedSlot(track) >= 0; }
    // The scan's last step: each served track commits or drops its pending
    // frame and gets endOfData.
    void MarkEndOfData(bool commit) noexcept;

    // True from Start until Stop has joined the thread. Controlling thread.
    bool HasThread() const noexcept { return thread.Running(); }
    // The served tracks' throttle: whether a queue has filled, and the waits
    // it cost.
    const QueueThrottle& Throttle() const noexcept { return throttle; }
    // True while the scan, at the end of a file still being written, waits
    // for it to grow (see kGrowthIdleMs): what is queued is all there is for
    // now. Set and cleared on the scan thread; read by the reader's
    // first-data wait, which must not wait for data not written yet. A
    // lone flag, relaxed.
    bool AwaitingGrowth() const noexcept { return awaitingGrowth.load(std::memory_order_relaxed); }
    // Ends a throttle wait at once (the reader calls it when a seek has let
    // go of the track locks that kept the throttle from giving back), and
    // the scan's pause after first data.
    void Wake() noexcept { throttle.Wake(); }
    // While *wanted is set, the scan sets *event after every packet and at
    // its end, so that the reader's first-data wait looks again at once
    // instead of at its next poll.
    void SetProgressSignal(platform::Event* event, const std::atomic<bool>* wanted) noexcept {
        progressEvent = event;
        progressWanted = wanted;
        throttle.SetProgressSignal(event, wanted);
    }
    // The time every served track's queue must reach before the first-data
    // wait ends. Once it has, the scan pauses until that wait is over (the
    // reader then calls Wake), so that an open or a seek reads what it
    // waits for and no more, however late its thread looks again. Set while
    // no scan thread runs.
    void SetFirstDataGoal(uint32_t goalMs) noexcept { firstDataGoalMs = goalMs; }

    // True once a scan has ended by itself (end of data or bad data); cleared
    // by repositioning.
    bool ScanEnded() const noexcept { return scanEnded.load(std::memory_order_relaxed); }
    // Adds what this scanner's scans have met of damage to *report (the
    // reader sums its scanners); any thread.
    void AddDamage(DamageReport* report) const noexcept;
    // Adds whether this scanner's data ended early (before the end of its
    // DATA chunk, at bytes it found no packet after or could not read) and
    // the bytes from there to that end; any thread.
    void AddEndedEarly(DamageDetails* details) const noexcept;

    // What the scans learnt of key frames, and the seek's search; for tests
    // (the controlling thread, while no scan thread runs).
    const KeyFrameMap& KeyFrames() const noexcept { return keyFrames; }
    const SeekLocator& Locator() const noexcept { return locator; }
private:
    uint32_t DataEndNow(uint32_t knownEnd) noexcept override;
    uint32_t AskDataEnd(uint32_t knownEnd) noexcept;
    uint32_t AwaitGrowth(uint32_t knownEnd) noexcept;
    static void ScanLoop(void* self) noexcept;
    void Scan() noexcept;
    void SignalProgress() noexcept;
    bool FirstDataQueued() const noexcept;
    int ServedSlot(const RealTrack* track) const noexcept;
    RealTrack* TrackForStream(uint32_t streamNumber) const noexcept;
    // The payload parsers; false only when the stream failed. They leave
    // whatever of the payload they did not read for ReadPacket to skip.
    class Payload;
    bool ScanVideoPayload(RealTrack* track, uint32_t timestampMs, uint8_t flags,
                          Payload& payload) noexcept;
    bool ScanAudioPayload(RealTrack* track, uint32_t timestampMs, uint8_t flags,
                          Payload& payload) noexcept;
    bool ReadFrameEntry(RealTrack* track, uint8_t flags, uint32_t packetMs, Payload& payload) noexcept;
    void ReadFrameEntries(RealTrack* track, uint8_t flags, uint32_t packetMs, Payload& payload) noexcept;
    void AddFragment(RealVideoTrack* track, uint32_t timestampMs, uint8_t flags,
                     uint16_t packetCount, uint32_t size) noexcept;
    bool HeadAcrossWindow(uint32_t* head) noexcept;
    void Reposition(uint32_t offset) noexcept;
    void NoteKeyFrame(uint32_t timestampMs, uint32_t packetStart) noexcept;
    void FollowLanding(uint32_t videoMs) noexcept;
    void NoteGoodPacket(uint32_t offset, uint32_t timestampMs) noexcept;
    void NoteDamage(uint32_t from, uint32_t bytes) noexcept;
    void NoteEndedEarly(uint32_t from, uint32_t bytes) noexcept;
    void TellTracksOfGap(uint8_t slots) noexcept;
    void NoteAudioStart(uint32_t timestampMs, uint32_t packetStart) noexcept;

    platform::Thread thread;
    // Written by the controlling thread; read by the scan thread between
    // packets, inside the stream's retry loops (as its cancel flag) and by
    // the throttle's waits. A lone flag with no data behind it: relaxed is enough,
    // since the join in Stop orders everything else. Set only while Stop
    // waits for the thread, so that reads on the controlling thread (Init,
    // preview) still retry.
    std::atomic<bool> stopFlag{false};
    // Written by the scanning side, read by the controlling thread after the
    // join (or on the same thread in preview): relaxed.
    std::atomic<bool> scanEnded{false};
    std::atomic<bool> awaitingGrowth{false};
    // The growth wait's passes; Stop ends one at once.
    platform::Event growthWake;
    // Set by Scan on the scan thread for as long as it runs, so that only
    // the scan thread waits for a file to grow; the thread's start and join
    // hand it over.
    bool onScanThread = false;
    // The damage report: written by the scanning side, read by any thread;
    // independent counters with nothing behind them, relaxed.
    std::atomic<uint32_t> resyncs{0};
    std::atomic<uint32_t> bytesSkipped{0};
    std::atomic<uint32_t> endedInsidePacket{0};
    std::atomic<uint32_t> endedEarly{0};
    std::atomic<uint32_t> bytesNotRead{0};
    std::atomic<uint32_t> furthestMs{0};
    // The served tracks' queues wait here; it reads stopFlag.
    QueueThrottle throttle{&stopFlag};

    BufferedStream stream;
    const FileOperations* fileOperations = nullptr;
    void* handle = nullptr;
    std::unique_ptr<RealTrack>* tracks = nullptr;
    int32_t trackCount = 0;
    uint32_t firstPacketOffset = 0;
    // The reader's; set once before any thread starts.
    platform::Event* progressEvent = nullptr;
    const std::atomic<bool>* progressWanted = nullptr;
    uint32_t firstDataGoalMs = 0;
    // Scan side: the furthest packet read, and the end of the damage
    // counted last, so that damage met again after a seek counts once.
    uint32_t furthestOffset = 0;
    uint32_t damageCountedTo = 0;
    // After damage the video goes on at a packet that begins a frame: a
    // piece met first is no frame.
    bool videoNeedsFrameStart = false;
    // Per video payload: where its frames were read to, whether what
    // follows could not be read as its form says, and the damage that made
    // for ReadPacket to count.
    uint32_t parsedTo = 0;
    bool payloadDamaged = false;
    uint32_t payloadDamageAt = 0;
    uint32_t payloadDamageBytes = 0;
    // Whether the last video packet handed over ended its frame (a whole
    // frame, several, or a frame's last piece), rather than a piece of one
    // more to come.
    bool frameComplete = true;
    // The seek's landing: video packets that begin before this offset are
    // passed over (0 once the scan has reached it).
    uint32_t videoFrom = 0;
    // The served audio track while it holds entries back for the landing at
    // holdLandingMs, when this scanner serves the video too.
    RealAudioTrack* heldAudio = nullptr;
    uint32_t holdLandingMs = 0;
    PacketRule rule;
    uint32_t growsTo = 0;
    // Reads every packet of the scan and of the seek's search.
    PacketWalker walker;
    KeyFrameMap keyFrames;
    SeekLocator locator;
    bool locatorConfigured = false;
    // The latest places where audio could begin (packets that start an
    // entry), newest last in a ring: a key frame's map entry begins at the
    // latest of them stamped no later than the frame, so that a seek there
    // also meets the audio that plays with it.
    static constexpr uint32_t kRecentAudio = 8;
    KeyFrameMap::Entry recentAudio[kRecentAudio] = {};
    uint32_t recentAudioCount = 0;
    // The unit sizes of one audio-unit payload (n = h >> 4 is at most 4095),
    // read whole before any unit is handed over.
    uint16_t unitSizes[4096];
};

}  // namespace zurealread
