// The library's six file callbacks, served by whatever gives the element
// its bytes: a sink pad pulled at random (PullSource) or bytes pushed in
// order (PushSource).
//
// The library knows a file only by a name and a FileOperations table, and
// the table carries no user pointer. So each source registers under a name
// of its own ("zurmdemux:N") in a process-wide table, the element opens the
// library with that name, and the open callback looks the name up. Every
// handle the library opens (the reader's and each scanner's) gets its own
// cursor over the same source.
//
// The library calls these from its scanner threads and from the element's
// task at once; a source serialises what it must.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "zurealread.h"

namespace zurmdemux {

class ByteSource {
public:
    ByteSource();
    virtual ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // The name to pass to zuRealReadFileOpen, zero-terminated UTF-16.
    const uint16_t* Name() const { return name.data(); }
    // The callback table; the same for every source.
    static const FileOperations* Operations();

    // One read callback for a handle opened with `mode` (OPEN_MODE_READER or
    // OPEN_MODE_SCANNER): up to count bytes at offset, the bytes delivered
    // in *delivered. Answers as FileOperations.read does: 1 with the bytes
    // (fewer than count only at the end of the data), CALLBACK_RETRY, or a
    // failure (-1) that delivered nothing.
    virtual int32_t Read(uint32_t offset, uint8_t* buffer, uint32_t count, uint32_t* delivered,
                         int32_t mode) = 0;
    // The size callback: the bytes upstream holds now.
    virtual uint32_t Size() = 0;
    // The last flow upstream answered other than OK and EOS (GST_FLOW_OK
    // when none), so that a failed open can say why.
    virtual GstFlowReturn LastFailure() const = 0;

    // Where the last read of the reader's handle (sample bytes, once the
    // open is done) began and ended.
    guint64 LastReaderReadStart() const { return readerReadStart.load(std::memory_order_relaxed); }
    guint64 LastReaderReadEnd() const { return readerReadEnd.load(std::memory_order_relaxed); }
    void NoteReaderRead(guint64 start, guint64 end) {
        readerReadStart.store(start, std::memory_order_relaxed);
        readerReadEnd.store(end, std::memory_order_relaxed);
    }

private:
    // Written by the read callback, read by the element's task, which makes
    // the sample requests whose reads these are (so on one thread, save
    // during the open); relaxed: they publish nothing else.
    std::atomic<guint64> readerReadStart{0};
    std::atomic<guint64> readerReadEnd{0};
    std::vector<uint16_t> name;
    uint32_t id = 0;
};

// The upstream size in bytes, from a DURATION query in BYTES on the sink
// pad's peer; -1 when upstream does not know it.
gint64 UpstreamSize(GstPad* sinkpad);

// Whether upstream answers a SEEKING query in BYTES as seekable.
bool UpstreamSeekable(GstPad* sinkpad);

}  // namespace zurmdemux
