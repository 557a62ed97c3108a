// The library's file callbacks served from bytes that upstream pushes in
// order (an HTTP stream, a pipe through fdsrc, a queue).
//
// The library reads at positions of its own choosing on several threads:
// the open's header walk and the sample reads on the reader's handle, the
// scan ahead of them on each scanner's handle. This source keeps what has
// arrived in a cache and answers each read from it:
//
//  - bytes in the cache are copied out at once;
//  - bytes a little beyond what has arrived (kNearBytes) are waited for:
//    they are on their way. A read waits at most kWaitSliceUs and then
//    answers CALLBACK_RETRY, which the library's stream repeats after a
//    short pause and its sample requests hand up as ERR_RETRY; so a wait
//    is a blocking wait in slices, never a spin, and a scanner told to
//    stop notices within one slice;
//  - any other place is a jump. Where upstream can seek in bytes, the
//    source asks it to (a flushing SEEK event upstream) and waits for the
//    bytes; where it cannot, the read fails at once. That is how the open
//    gets the index at the end of the file from an HTTP server that serves
//    ranges, and opens without it from a pipe, instead of waiting for the
//    whole file.
//
// Two regions are cached: the live one that upstream is filling, and the
// head of the file (headers and the first data) when a jump leaves it, so
// that reading the index costs one request and the scan then starts from
// what had already come.
//
// Memory stays bounded: bytes before the oldest sample still to be read
// (the lowest place each track's sample reads have reached) are dropped;
// upstream is held (the chain waits) once it is kReadAheadBytes ahead of
// the furthest byte asked for; a scanner is held once it reads
// kScanAheadBytes beyond the oldest sample still needed, unless the element
// is starved (every track waits for the scan), so that holding it can never
// deadlock; and kMaxCacheBytes caps the cache whatever the readers do.
#pragma once

#include <gst/base/gstadapter.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdint>

#include "byte_source.h"

namespace zurmdemux {

class PushSource : public ByteSource {
public:
    // sinkpad is the element's sink pad, activated in push mode; the seeks
    // upstream go out through it. While *stopping is set every read fails
    // and every push answers FLUSHING; call Wake after setting it.
    PushSource(GstPad* sinkpad, const std::atomic<bool>* stopping);
    ~PushSource() override;

    int32_t Read(uint32_t offset, uint8_t* buffer, uint32_t count, uint32_t* delivered,
                 int32_t mode) override;
    // Upstream's size in bytes when it knows it; else, once upstream has
    // ended, the end of what came; else 4 GB less one byte (the library
    // then takes a short read for the end of the data).
    uint32_t Size() override;
    GstFlowReturn LastFailure() const override;

    // ---- upstream's streaming thread ----
    // Adds a buffer (taken) at the end of the live region. Waits while the
    // cache holds enough ahead of what is read. GST_FLOW_FLUSHING while
    // flushing or stopping.
    GstFlowReturn Push(GstBuffer* buffer);
    // A SEGMENT in bytes: what follows starts at `start`.
    void StartSegment(guint64 start);
    void EndOfStream();
    void FlushStart();
    void FlushStop();
    // The "http-headers" event of an HTTP source: its answer says whether
    // the server serves ranges (see Seekable).
    void NoteHttpHeaders(const GstStructure* headers);

    // ---- the element ----
    void Wake();
    // Whether upstream can seek in bytes (and has not refused a seek). An
    // HTTP source says it can before it knows, and a seek that the server
    // cannot serve then fails the whole pipeline; so over HTTP only an
    // answer that served a range (206) or offers them (Accept-Ranges:
    // bytes) counts.
    bool Seekable();
    // The sample reads that follow, on the reader's handle, are for the
    // track in `slot` (0 or 1); -1 when they are for none.
    void SetReadingTrack(int slot);
    // The track in `slot` reads no more (ended or unused): it no longer
    // holds bytes in the cache.
    void ReleaseTrack(int slot);
    // After a seek of the library: no track has read at its new place yet.
    void ResetTracks(int activeSlots);
    // Every track waits for the scan: a held scanner must go on.
    void SetStarved(bool starved);

private:
    struct Region {
        guint64 base = 0;
        GstAdapter* bytes = nullptr;
        guint64 End() const { return base + gst_adapter_available(bytes); }
        bool Holds(guint64 at) const { return at >= base && at < End(); }
    };
    // Everything below is guarded by lock.
    guint64 Floor() const;
    void Trim();
    // How much of the head of the file the open lets come before it jumps.
    guint64 HeadGoal() const;
    // Copies what the regions hold from `at` on; returns the bytes copied.
    uint32_t CopyOut(guint64 at, uint8_t* buffer, uint32_t count) const;
    // Asks upstream for the bytes from `at` on; false when it refused.
    bool SeekUpstream(guint64 at);
    // Seekable, with lock held on entry and exit (released meanwhile).
    bool SeekableLocked();
    // Waits one slice for a change; false when the slice ran out.
    bool WaitSlice(gint64 deadline);

    GstPad* sinkpad;
    const std::atomic<bool>* stopping;
    mutable GMutex lock;
    GCond changed;
    Region live;
    Region head;  // the file's head, kept when a jump left it; empty otherwise
    bool liveEnded = false;
    bool flushing = false;
    bool segmentSeen = false;  // upstream has started
    // The size upstream answered when the library last asked; 0: unknown.
    // A file that grows answers more the next time.
    guint64 knownSize = 0;
    // From a flush (or our own seek) to the SEGMENT that says where the
    // next bytes go: what arrives meanwhile belongs nowhere.
    bool awaitingSegment = false;
    bool seekInFlight = false;
    guint64 seekTarget = 0;  // of the last seek asked of upstream
    bool seekRefused = false;
    bool httpSeen = false;
    bool httpRanges = false;
    // The furthest byte a read has asked for in the live region: upstream
    // may run kReadAheadBytes beyond it.
    guint64 wantedEnd = 0;
    // Per track slot: whether it still reads, whether it has read since the
    // last reset, and the lowest place it may still read.
    bool trackActive[2] = {false, false};
    bool trackRead[2] = {false, false};
    guint64 trackAt[2] = {0, 0};
    int readingSlot = -1;
    bool starved = false;
    GstFlowReturn lastFailure = GST_FLOW_OK;
};

}  // namespace zurmdemux
