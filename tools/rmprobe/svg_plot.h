// rmprobe plot's picture: each track's bitrate over time as an SVG document,
// written by hand (no library, no fonts or scripts needed to view it) so
// that a person sees a file's structure at a glance: where the bytes go,
// how the tracks compare, where the key frames are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rmprobe {

struct PlotSample {
    uint32_t ts = 0;     // ms
    uint32_t bytes = 0;  // payload bytes
    bool key = false;
};

struct PlotTrack {
    int index = 0;
    bool video = false;
    std::string label;  // e.g. "video RV20 320x240", shown in the legend
    std::vector<PlotSample> samples;
};

struct PlotInput {
    std::string title;      // the file name
    uint32_t durationMs = 0;
    uint32_t bucketMs = 0;  // 0: chosen from the span (ChooseBucketMs)
    std::vector<PlotTrack> tracks;
};

// The bucket for a span: 250 ms or the smallest round width above it that
// keeps the span within 200 buckets.
uint32_t ChooseBucketMs(uint32_t spanMs);

// The bytes that fall into each of `buckets` buckets of `bucketMs`. A
// sample's bytes are spread evenly over the time from its timestamp to the
// next later timestamp of the track (samples that share a timestamp share
// that time), so that a steady stream draws a flat line whatever the
// bucket; the last ones over the track's mean spacing. Bytes past the last
// bucket go into the last bucket, so nothing is lost. The samples need not
// be in time order.
std::vector<double> BucketBytes(const std::vector<PlotSample>& samples, uint32_t bucketMs, uint32_t buckets);

// The end of the time the samples cover: the last timestamp plus the mean
// spacing of distinct timestamps (BucketBytes spreads the last ones over
// it); 0 without samples.
double CoveredUntilMs(const std::vector<PlotSample>& samples);

// A time-axis label: "4 s" or "0.5 s" below a minute, "2:05" below an hour,
// "1:02:05" beyond.
std::string TimeLabel(uint64_t ms, uint64_t spanMs);

// The whole SVG document. Every track has one <path class="rate">. Every
// key frame has one element of class "key-frame", unless a track has so
// many that their ticks would merge into a bar: then each stretch of a few
// pixels with key frames in it has one element of class "key-frames",
// whose data-count says how many it stands for and whose darkness grows
// with that count. The axis ends where the file does, so a last bar that
// covers less than a whole bucket is narrower, its rate that of the time
// it covers.
std::string RenderPlot(const PlotInput& input);

}  // namespace rmprobe
