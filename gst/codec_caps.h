// What each track becomes on its source pad: the caps the installed libav
// decoders accept, built from the library's codec header, and the bytes of
// each buffer in the layout those decoders take.
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>

#include "zurealread.h"

namespace zurmdemux {

// How a track's samples leave the element. Caps are owned.
struct TrackFormat {
    bool video = false;
    uint32_t fourCC = 0;
    GstCaps* caps = nullptr;  // null: a codec this element cannot describe
    // "dnet" AC-3 is stored with every byte pair swapped.
    bool swapBytePairs = false;
    // One frame at the stream's frame rate; GST_CLOCK_TIME_NONE when unknown.
    GstClockTime frameDuration = GST_CLOCK_TIME_NONE;
    // For the codec tag, e.g. "RealVideo 2.0".
    const char* codecName = nullptr;
    // Audio: what the decoder takes as one buffer (the library's
    // PARAM_AUDIO_UNIT_SIZE in the decoders' layout); 0: a sample whole.
    uint32_t unitBytes = 0;

    TrackFormat() = default;
    TrackFormat(const TrackFormat&) = delete;
    TrackFormat& operator=(const TrackFormat&) = delete;
    ~TrackFormat() { Clear(); }
    void Clear();
};

// Reads the track's codec header through the library and fills `out`.
// False when the track has no codec header the element can read; true with
// caps left null for a codec it does not know (the FourCC is still set).
bool DescribeTrack(zuRealReadTrack* track, bool video, TrackFormat& out);

// An audio buffer of several decoder units cut into one buffer per unit
// (sharing its memory), the timestamp and flags on the first; null when the
// buffer is one unit or no whole number of them. Takes `whole` either way
// only when it answers a list.
GstBufferList* SplitIntoUnits(const TrackFormat& format, GstBuffer* whole);

// The buffer for one library sample (the AudioSampleHeader or
// VideoSampleHeader record and what follows it), or null when the sample's
// own lengths do not hold together.
GstBuffer* BufferFromSample(const TrackFormat& format, const uint8_t* sample, size_t size);

}  // namespace zurmdemux
