// The records the library writes into caller buffers have fixed layouts on
// the native device, a 32-bit target: decoders read them by offset. These
// checks hold the public structs to those layouts wherever addresses are 32
// bits wide (the ARM cross build compiles them for real). On a 64-bit host the
// address fields are whole pointers and the records grow; only the order of
// the fields is the same there, which the last group checks.
#include <cstddef>

#include "zurealread.h"

namespace {

constexpr bool kNarrowAddresses = sizeof(void*) == 4;

// Each check reads: on a 32-bit target, this holds.
constexpr bool Narrow(bool holds) { return !kNarrowAddresses || holds; }

// SampleRecord: buffer, size, timestamp, filled, index.
static_assert(Narrow(sizeof(SampleRecord) == 20), "SampleRecord size");
static_assert(Narrow(offsetof(SampleRecord, buffer) == 0), "SampleRecord.buffer");
static_assert(Narrow(offsetof(SampleRecord, size) == 4), "SampleRecord.size");
static_assert(Narrow(offsetof(SampleRecord, timestamp) == 8), "SampleRecord.timestamp");
static_assert(Narrow(offsetof(SampleRecord, filled) == 12), "SampleRecord.filled");
static_assert(Narrow(offsetof(SampleRecord, index) == 16), "SampleRecord.index");

// CodecHeaderRequest: buffer, size.
static_assert(Narrow(sizeof(CodecHeaderRequest) == 8), "CodecHeaderRequest size");
static_assert(Narrow(offsetof(CodecHeaderRequest, buffer) == 0), "CodecHeaderRequest.buffer");
static_assert(Narrow(offsetof(CodecHeaderRequest, size) == 4), "CodecHeaderRequest.size");

// AudioSampleHeader, then the payload at +16.
static_assert(Narrow(sizeof(AudioSampleHeader) == 16), "AudioSampleHeader size");
static_assert(Narrow(offsetof(AudioSampleHeader, payload) == 0), "AudioSampleHeader.payload");
static_assert(Narrow(offsetof(AudioSampleHeader, payloadLength) == 4),
              "AudioSampleHeader.payloadLength");
static_assert(Narrow(offsetof(AudioSampleHeader, timestamp) == 8), "AudioSampleHeader.timestamp");
static_assert(Narrow(offsetof(AudioSampleHeader, reserved) == 12), "AudioSampleHeader.reserved");

// AudioCodecHeader: the format block runs from sampleRate (+16) to the codec
// data address (+44); the codec data follow at +48.
static_assert(Narrow(sizeof(AudioCodecHeader) == 48), "AudioCodecHeader size");
static_assert(Narrow(offsetof(AudioCodecHeader, format) == 0), "AudioCodecHeader.format");
static_assert(Narrow(offsetof(AudioCodecHeader, codecFourCC) == 4), "AudioCodecHeader.codecFourCC");
static_assert(Narrow(offsetof(AudioCodecHeader, reserved0) == 8), "AudioCodecHeader.reserved0");
static_assert(Narrow(offsetof(AudioCodecHeader, reserved1) == 12), "AudioCodecHeader.reserved1");
static_assert(Narrow(offsetof(AudioCodecHeader, sampleRate) == 16), "AudioCodecHeader.sampleRate");
static_assert(Narrow(offsetof(AudioCodecHeader, actualSampleRate) == 20),
              "AudioCodecHeader.actualSampleRate");
static_assert(Narrow(offsetof(AudioCodecHeader, bitsPerSample) == 24),
              "AudioCodecHeader.bitsPerSample");
static_assert(Narrow(offsetof(AudioCodecHeader, channels) == 26), "AudioCodecHeader.channels");
static_assert(Narrow(offsetof(AudioCodecHeader, formatValue) == 28), "AudioCodecHeader.formatValue");
static_assert(Narrow(offsetof(AudioCodecHeader, codecFlavor) == 30), "AudioCodecHeader.codecFlavor");
static_assert(Narrow(offsetof(AudioCodecHeader, subPacketSize) == 32),
              "AudioCodecHeader.subPacketSize");
static_assert(Narrow(offsetof(AudioCodecHeader, codedFrameSize) == 36),
              "AudioCodecHeader.codedFrameSize");
static_assert(Narrow(offsetof(AudioCodecHeader, codecDataLength) == 40),
              "AudioCodecHeader.codecDataLength");
static_assert(Narrow(offsetof(AudioCodecHeader, codecData) == 44), "AudioCodecHeader.codecData");

// DamageReport and DamageDetails: words only, the same everywhere. A
// DamageDetails only ever grows at its end (its size word says how much of
// it a caller has), so these offsets never move.
static_assert(sizeof(DamageReport) == 16, "DamageReport size");
static_assert(offsetof(DamageReport, lastTimestampMs) == 12, "DamageReport.lastTimestampMs");
static_assert(sizeof(DamageDetails) == 44, "DamageDetails size");
static_assert(offsetof(DamageDetails, size) == 0, "DamageDetails.size");
static_assert(offsetof(DamageDetails, scan) == 4, "DamageDetails.scan");
static_assert(offsetof(DamageDetails, headerResyncs) == 20, "DamageDetails.headerResyncs");
static_assert(offsetof(DamageDetails, streamsDropped) == 24, "DamageDetails.streamsDropped");
static_assert(offsetof(DamageDetails, indexesDropped) == 28, "DamageDetails.indexesDropped");
static_assert(offsetof(DamageDetails, emptyFrames) == 32, "DamageDetails.emptyFrames");
static_assert(offsetof(DamageDetails, endedEarly) == 36, "DamageDetails.endedEarly");
static_assert(offsetof(DamageDetails, bytesNotRead) == 40, "DamageDetails.bytesNotRead");

// IndexEntryRecord: four words, no address.
static_assert(sizeof(IndexEntryRecord) == 16, "IndexEntryRecord size");
static_assert(offsetof(IndexEntryRecord, index) == 0, "IndexEntryRecord.index");
static_assert(offsetof(IndexEntryRecord, count) == 4, "IndexEntryRecord.count");
static_assert(offsetof(IndexEntryRecord, timestampMs) == 8, "IndexEntryRecord.timestampMs");
static_assert(offsetof(IndexEntryRecord, offset) == 12, "IndexEntryRecord.offset");

// VideoSegmentEntry: valid, offset. No address, so 8 bytes everywhere.
static_assert(sizeof(VideoSegmentEntry) == 8, "VideoSegmentEntry size");
static_assert(offsetof(VideoSegmentEntry, valid) == 0, "VideoSegmentEntry.valid");
static_assert(offsetof(VideoSegmentEntry, offset) == 4, "VideoSegmentEntry.offset");

// VideoSampleHeader, then the segment table at +28 and the frame bytes after it.
static_assert(Narrow(sizeof(VideoSampleHeader) == 28), "VideoSampleHeader size");
static_assert(Narrow(offsetof(VideoSampleHeader, dataLength) == 0), "VideoSampleHeader.dataLength");
static_assert(Narrow(offsetof(VideoSampleHeader, data) == 4), "VideoSampleHeader.data");
static_assert(Narrow(offsetof(VideoSampleHeader, timestamp) == 8), "VideoSampleHeader.timestamp");
static_assert(Narrow(offsetof(VideoSampleHeader, reserved0) == 12), "VideoSampleHeader.reserved0");
static_assert(Narrow(offsetof(VideoSampleHeader, flags) == 14), "VideoSampleHeader.flags");
static_assert(Narrow(offsetof(VideoSampleHeader, presentationTime) == 16), "VideoSampleHeader.presentationTime");
static_assert(Narrow(offsetof(VideoSampleHeader, segmentCount) == 20),
              "VideoSampleHeader.segmentCount");
static_assert(Narrow(offsetof(VideoSampleHeader, segments) == 24), "VideoSampleHeader.segments");

// VideoCodecHeader: the 36 bytes from headerSize (+4) repeat the stream's
// video header; the codec data follow at +40.
static_assert(Narrow(sizeof(VideoCodecHeader) == 40), "VideoCodecHeader size");
static_assert(Narrow(offsetof(VideoCodecHeader, format) == 0), "VideoCodecHeader.format");
static_assert(Narrow(offsetof(VideoCodecHeader, headerSize) == 4), "VideoCodecHeader.headerSize");
static_assert(Narrow(offsetof(VideoCodecHeader, formatTag) == 8), "VideoCodecHeader.formatTag");
static_assert(Narrow(offsetof(VideoCodecHeader, codecFourCC) == 12), "VideoCodecHeader.codecFourCC");
static_assert(Narrow(offsetof(VideoCodecHeader, width) == 16), "VideoCodecHeader.width");
static_assert(Narrow(offsetof(VideoCodecHeader, height) == 18), "VideoCodecHeader.height");
static_assert(Narrow(offsetof(VideoCodecHeader, bitCount) == 20), "VideoCodecHeader.bitCount");
static_assert(Narrow(offsetof(VideoCodecHeader, extraValue1) == 22), "VideoCodecHeader.extraValue1");
static_assert(Narrow(offsetof(VideoCodecHeader, extraValue2) == 24), "VideoCodecHeader.extraValue2");
static_assert(Narrow(offsetof(VideoCodecHeader, unused) == 26), "VideoCodecHeader.unused");
static_assert(Narrow(offsetof(VideoCodecHeader, frameRate) == 28), "VideoCodecHeader.frameRate");
static_assert(Narrow(offsetof(VideoCodecHeader, codecDataLength) == 32),
              "VideoCodecHeader.codecDataLength");
static_assert(Narrow(offsetof(VideoCodecHeader, codecData) == 36), "VideoCodecHeader.codecData");

// Everywhere: the address fields are as wide as an address and the 32-bit
// words between them are packed without padding, so a 64-bit record differs
// from the native one only by its wider addresses (and the tail padding that
// alignment adds).
static_assert(offsetof(AudioSampleHeader, payloadLength) == sizeof(void*),
              "AudioSampleHeader: payload length follows the address");
static_assert(offsetof(AudioCodecHeader, codecDataLength) - offsetof(AudioCodecHeader, sampleRate) ==
                  24,
              "AudioCodecHeader: format block packed");
static_assert(offsetof(VideoSampleHeader, flags) - offsetof(VideoSampleHeader, timestamp) == 6,
              "VideoSampleHeader: timestamp, reserved0, flags packed");
static_assert(offsetof(VideoCodecHeader, frameRate) - offsetof(VideoCodecHeader, headerSize) == 24,
              "VideoCodecHeader: header fields packed");

}  // namespace
