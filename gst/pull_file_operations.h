// The library's six file callbacks served by pulling from upstream.
//
// The library knows a file only by a name and a FileOperations table, and
// the table carries no user pointer. So each demuxer instance registers a
// PullSource under a name of its own ("zurmdemux:N") in a process-wide
// table, opens the library with that name, and the open callback looks the
// name up. Every handle the library opens (the reader's and each scanner's)
// gets its own cursor over the same sink pad.
//
// The library calls these from its scanner threads and from the streaming
// thread at once. A pad can be pulled from any thread, but the pulls are
// serialised here all the same: upstream then sees one request at a time,
// as a single reader would make them.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "zurealread.h"

namespace zurmdemux {

class PullSource {
public:
    // sinkpad must stay valid (and active in pull mode for reads to work)
    // while the source is registered. size is the upstream byte count.
    // While *stopping is set, a pull that answers FLUSHING fails the read;
    // otherwise FLUSHING asks the library to retry.
    PullSource(GstPad* sinkpad, uint32_t size, const std::atomic<bool>* stopping);
    ~PullSource();
    PullSource(const PullSource&) = delete;
    PullSource& operator=(const PullSource&) = delete;

    // The name to pass to zuRealReadFileOpen, zero-terminated UTF-16.
    const uint16_t* Name() const { return name.data(); }
    uint32_t Size() const { return size; }

    // The callback table; the same for every source.
    static const FileOperations* Operations();

    // Reads up to count bytes at offset; the bytes delivered go to
    // *delivered. GST_FLOW_OK with fewer bytes only at the end of the data.
    GstFlowReturn ReadAt(uint32_t offset, uint8_t* buffer, uint32_t count, uint32_t* delivered);

    // The last flow a pull answered other than OK and EOS (GST_FLOW_OK when
    // none), so that a failed open can say why.
    GstFlowReturn LastFailure() const;

    bool Stopping() const { return stopping->load(std::memory_order_relaxed); }

private:
    GstPad* sinkpad;
    uint32_t size;
    const std::atomic<bool>* stopping;
    std::vector<uint16_t> name;
    uint32_t id = 0;
    GMutex pullLock;  // serialises the pulls and guards lastFailure
    GstFlowReturn lastFailure = GST_FLOW_OK;
};

// The upstream size in bytes, from a DURATION query in BYTES on the sink
// pad's peer; -1 when upstream does not know it.
gint64 UpstreamSize(GstPad* sinkpad);

}  // namespace zurmdemux
