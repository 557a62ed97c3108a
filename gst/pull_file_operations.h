// The library's file callbacks served by pulling from upstream at random
// (gst_pad_pull_range on the sink pad, activated in pull mode).
//
// A pad can be pulled from any thread, and the handles pull at once: a
// scanner waiting for a download buffer to bring the bytes ahead must not
// hold up the sample reads behind it.
//
// The reader's handle reads one sample at a time, a few hundred bytes to a
// few kilobytes, nearly in file order; a pull for each (a buffer, a seek and
// a read in filesrc) cost more than the rest of the element together. So
// those reads are served from a block of kReaderBlockBytes pulled at once.
// The scanners read whole windows already and pull straight through.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "byte_source.h"

namespace zurmdemux {

class PullSource : public ByteSource {
public:
    // sinkpad must stay valid (and active in pull mode for reads to work)
    // while the source is registered. size is the upstream byte count.
    // While *stopping is set, a pull that answers FLUSHING fails the read;
    // otherwise FLUSHING asks the library to retry.
    PullSource(GstPad* sinkpad, uint32_t size, const std::atomic<bool>* stopping);
    ~PullSource() override;

    int32_t Read(uint32_t offset, uint8_t* buffer, uint32_t count, uint32_t* delivered,
                 int32_t mode) override;
    // Asks upstream again, so that a file still being written is read as
    // far as it has grown; the last size known when upstream cannot say.
    uint32_t Size() override;
    GstFlowReturn LastFailure() const override;

private:
    // Whether a read may be pulled now, must wait for a download to bring
    // its bytes, or can never be had (see DownloadReach).
    enum class Reach { Pull, Wait, Never };
    Reach DownloadReach(uint32_t offset, uint32_t count);
    // Pulls up to count bytes at offset; GST_FLOW_OK with fewer bytes only
    // at the end of the data.
    GstFlowReturn PullAt(uint32_t offset, uint8_t* buffer, uint32_t count, uint32_t* delivered);

    GstPad* sinkpad;
    // The size last learnt; written and read under pullLock.
    uint32_t size;
    // The reader's block: `block` holds the bytes from blockStart on.
    // Under pullLock.
    std::vector<uint8_t> block;
    uint32_t blockStart = 0;
    uint32_t blockFill = 0;
    const std::atomic<bool>* stopping;
    GMutex pullLock;  // guards size, the block's bookkeeping and lastFailure
    GstFlowReturn lastFailure = GST_FLOW_OK;
    // What an HTTP source upstream said of ranges (see HttpRanges), asked
    // once it matters; -1 not known yet. Under pullLock.
    int httpRanges = -1;
};

}  // namespace zurmdemux
