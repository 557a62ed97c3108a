#include "svg_plot.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace rmprobe {
namespace {

// The page: a fixed width, one panel per track stacked under a legend, all
// panels on one time axis.
constexpr double kWidth = 960;
constexpr double kLeft = 76;    // room for the rate labels
constexpr double kRight = 24;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kTitleY = 26;
constexpr double kLegendTop = 48;
constexpr double kLegendLine = 18;
constexpr double kPanelHeight = 150;
constexpr double kPanelGap = 44;  // the key-frame strip and the time labels
constexpr double kKeyTickTop = 4;  // below a panel's baseline
constexpr double kKeyTickBottom = 14;
constexpr double kBottom = 44;
// Closer than this the faint guide lines across the video panel would
// hatch it; the ticks below it stay.
constexpr double kMinKeyGuideSpacing = 24;
// Closer than this the key-frame ticks would merge into a solid bar: they
// are then counted per stretch of this width and drawn one per stretch.
constexpr double kMinKeyTickSpacing = 3;

constexpr uint32_t kMinBucketMs = 250;
constexpr uint32_t kMaxBuckets = 200;
constexpr uint32_t kMaxTimeTicks = 10;

const char* const kColours[] = {"#1f5fa8", "#c8502a", "#2a8c4a", "#7a3fa0"};

std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // XML 1.0 allows no control characters but tab, LF and CR.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    out += '?';
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// The top of a rate scale: a round number at or above v (v > 0), close
// enough that the peak fills most of the panel.
double RoundUp(double v) {
    double scale = 1;
    while (scale * 10 <= v) scale *= 10;
    while (scale > v) scale /= 10;
    for (double m : {1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0}) {
        if (m * scale >= v) return m * scale;
    }
    return 10 * scale;
}

uint64_t TimeStepMs(uint64_t spanMs) {
    static const uint64_t kSteps[] = {100,    200,    500,     1000,    2000,    5000,     10000,
                                      15000,  30000,  60000,   120000,  300000,  600000,   900000,
                                      1800000, 3600000, 7200000, 14400000, 28800000, 86400000};
    for (uint64_t step : kSteps) {
        if (spanMs / step <= kMaxTimeTicks) return step;
    }
    return spanMs / kMaxTimeTicks + 1;
}

std::string RateLabel(double kbits) {
    char text[32];
    if (kbits >= 10000) {
        std::snprintf(text, sizeof text, "%.0f Mbit/s", kbits / 1000);
    } else if (kbits >= 1000) {
        std::snprintf(text, sizeof text, "%.1f Mbit/s", kbits / 1000);
    } else if (kbits >= 10 || kbits == 0) {
        std::snprintf(text, sizeof text, "%.0f kbit/s", kbits);
    } else {
        std::snprintf(text, sizeof text, "%.1f kbit/s", kbits);
    }
    return text;
}

// The mean spacing of distinct timestamps of samples sorted by time, for
// the last group; 0 when there are fewer than two.
double MeanSpacingMs(const std::vector<PlotSample>& sorted) {
    if (sorted.empty()) return 0;
    size_t groups = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i == 0 || sorted[i].ts != sorted[i - 1].ts) ++groups;
    }
    return groups > 1 ? (double(sorted.back().ts) - sorted.front().ts) / double(groups - 1) : 0;
}

}  // namespace

double CoveredUntilMs(const std::vector<PlotSample>& samples) {
    if (samples.empty()) return 0;
    std::vector<PlotSample> sorted = samples;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const PlotSample& a, const PlotSample& b) { return a.ts < b.ts; });
    return double(sorted.back().ts) + MeanSpacingMs(sorted);
}

uint32_t ChooseBucketMs(uint32_t spanMs) {
    static const uint32_t kWidths[] = {kMinBucketMs, 500,    1000,   2000,    5000,    10000,
                                       15000,        30000,  60000,  120000,  300000,  600000,
                                       900000,       1800000, 3600000};
    for (uint32_t width : kWidths) {
        if (spanMs / width < kMaxBuckets) return width;
    }
    return spanMs / kMaxBuckets + 1;
}

std::vector<double> BucketBytes(const std::vector<PlotSample>& samples, uint32_t bucketMs, uint32_t buckets) {
    std::vector<double> out(buckets, 0.0);
    if (buckets == 0 || bucketMs == 0 || samples.empty()) return out;
    std::vector<PlotSample> sorted = samples;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const PlotSample& a, const PlotSample& b) { return a.ts < b.ts; });
    const double spanEnd = double(bucketMs) * buckets;
    // Adds `bytes` spread evenly over [from, to) ms; bytes that fall past
    // the last bucket land in it.
    auto spread = [&](double from, double to, double bytes) {
        if (to <= from) {
            const uint64_t k = uint64_t(from / bucketMs);
            out[k < buckets ? size_t(k) : buckets - 1] += bytes;
            return;
        }
        const double perMs = bytes / (to - from);
        if (to > spanEnd) {
            const double past = to - std::max(from, spanEnd);
            out[buckets - 1] += past * perMs;
            to = std::max(from, spanEnd);
            if (to <= from) return;
        }
        for (uint64_t k = uint64_t(from / bucketMs); k < buckets; ++k) {
            const double start = std::max(from, double(k) * bucketMs);
            const double end = std::min(to, double(k + 1) * bucketMs);
            if (end <= start) break;
            out[size_t(k)] += (end - start) * perMs;
        }
    };
    const double meanSpacing = MeanSpacingMs(sorted);
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i;
        double bytes = 0;
        while (j < sorted.size() && sorted[j].ts == sorted[i].ts) bytes += sorted[j++].bytes;
        const double from = sorted[i].ts;
        const double to = j < sorted.size() ? double(sorted[j].ts) : from + meanSpacing;
        spread(from, to, bytes);
        i = j;
    }
    return out;
}

std::string TimeLabel(uint64_t ms, uint64_t spanMs) {
    char text[32];
    if (spanMs < 60000) {
        if (ms % 1000 == 0) {
            std::snprintf(text, sizeof text, "%" PRIu64 " s", ms / 1000);
        } else {
            std::snprintf(text, sizeof text, "%.1f s", double(ms) / 1000);
        }
    } else {
        const uint64_t s = ms / 1000;
        if (spanMs < 3600000) {
            std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, s / 60, s % 60);
        } else {
            std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600, s / 60 % 60, s % 60);
        }
    }
    return text;
}

std::string RenderPlot(const PlotInput& in) {
    // The time axis spans the file's duration, or the samples if they reach
    // further.
    uint64_t spanMs = in.durationMs;
    for (const PlotTrack& t : in.tracks) {
        for (const PlotSample& s : t.samples) spanMs = std::max<uint64_t>(spanMs, uint64_t(s.ts) + 1);
    }
    if (spanMs == 0) spanMs = 1;
    const uint32_t span32 = spanMs > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(spanMs);
    const uint32_t bucketMs = in.bucketMs != 0 ? in.bucketMs : ChooseBucketMs(span32);
    const uint32_t buckets = uint32_t((spanMs + bucketMs - 1) / bucketMs);
    // The axis ends with the file: the last bucket may be cut short.
    const double axisMs = double(spanMs);
    auto x = [&](double ms) { return kLeft + kPlotWidth * ms / axisMs; };

    const size_t trackCount = in.tracks.size();
    const double panelsTop = kLegendTop + kLegendLine * double(trackCount + 1) + 14;
    const double height = panelsTop + double(trackCount) * (kPanelHeight + kPanelGap) + kBottom;

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(kWidth) + "\" height=\"" + Num(height) +
           "\" viewBox=\"0 0 " + Num(kWidth) + " " + Num(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    char header[160];
    std::snprintf(header, sizeof header, "%.3f s, %zu track%s, bars of %" PRIu32 " ms", double(in.durationMs) / 1000,
                  trackCount, trackCount == 1 ? "" : "s", bucketMs);
    svg += "<text x=\"" + Num(kLeft) + "\" y=\"" + Num(kTitleY) + "\" font-size=\"16\" font-weight=\"bold\">" +
           Escape(in.title) + "</text>\n";
    svg += "<text x=\"" + Num(kWidth - kRight) + "\" y=\"" + Num(kTitleY) +
           "\" text-anchor=\"end\" fill=\"#555555\">" + Escape(header) + "</text>\n";

    // The legend: a swatch and a line per track, then the key-frame mark.
    svg += "<g class=\"legend\">\n";
    for (size_t i = 0; i < trackCount; ++i) {
        const PlotTrack& t = in.tracks[i];
        const char* colour = kColours[i % (sizeof kColours / sizeof kColours[0])];
        const double y = kLegendTop + kLegendLine * double(i);
        uint64_t bytes = 0;
        size_t keys = 0;
        for (const PlotSample& s : t.samples) {
            bytes += s.bytes;
            keys += s.key ? 1 : 0;
        }
        const double averageKbits = double(bytes) * 8 / double(spanMs);
        std::string text = "track " + std::to_string(t.index) + ": " + t.label + ", " +
                           std::to_string(t.samples.size()) + (t.video ? " frames" : " samples");
        if (t.video) text += ", " + std::to_string(keys) + " key frames";
        text += ", " + RateLabel(averageKbits) + " on average";
        svg += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(y - 10) + "\" width=\"18\" height=\"10\" fill=\"" + colour +
               "\" fill-opacity=\"0.35\" stroke=\"" + colour + "\"/>\n";
        svg += "<text x=\"" + Num(kLeft + 26) + "\" y=\"" + Num(y) + "\">" + Escape(text) + "</text>\n";
    }
    bool crowded = false;
    for (const PlotTrack& t : in.tracks) {
        size_t keys = 0;
        for (const PlotSample& s : t.samples) keys += s.key ? 1 : 0;
        crowded = crowded || double(keys) * kMinKeyTickSpacing > kPlotWidth;
    }
    const double keyLegendY = kLegendTop + kLegendLine * double(trackCount);
    svg += "<line x1=\"" + Num(kLeft + 9) + "\" y1=\"" + Num(keyLegendY - 11) + "\" x2=\"" + Num(kLeft + 9) +
           "\" y2=\"" + Num(keyLegendY + 1) + "\" stroke=\"#222222\" stroke-width=\"1.5\"/>\n";
    svg += "<text x=\"" + Num(kLeft + 26) + "\" y=\"" + Num(keyLegendY) +
           "\">" +
           (crowded ? "key frames (under a video panel; crowded: a tick per " + std::to_string(int(kMinKeyTickSpacing)) +
                          " px, darker for more)"
                    : std::string("key frame (ticks under a video panel)")) +
           "; the file's index entries are not shown</text>\n";
    svg += "</g>\n";

    const uint64_t stepMs = TimeStepMs(spanMs);
    for (size_t i = 0; i < trackCount; ++i) {
        const PlotTrack& t = in.tracks[i];
        const char* colour = kColours[i % (sizeof kColours / sizeof kColours[0])];
        const double top = panelsTop + double(i) * (kPanelHeight + kPanelGap);
        const double base = top + kPanelHeight;
        const std::vector<double> perBucket = BucketBytes(t.samples, bucketMs, buckets);
        // Each bucket's rate over the time it covers: a whole bucket, but
        // the last one only up to the end of the file, or of what the
        // track's last samples cover past it (whose bytes it holds), a
        // whole bucket at most. Dividing a short last bucket by the whole
        // width would draw a drop that is not in the file.
        const double coveredMs = std::max(double(spanMs), CoveredUntilMs(t.samples));
        std::vector<double> kbits(buckets, 0.0);
        double peakKbits = 0;
        for (uint32_t k = 0; k < buckets; ++k) {
            const double startMs = double(k) * bucketMs;
            const double widthMs = k + 1 < buckets ? bucketMs : std::min<double>(bucketMs, coveredMs - startMs);
            kbits[k] = widthMs > 0 ? perBucket[k] * 8 / widthMs : 0;
            peakKbits = std::max(peakKbits, kbits[k]);
        }
        const double scaleKbits = peakKbits > 0 ? RoundUp(peakKbits) : 1;
        auto y = [&](double kbits) { return base - kPanelHeight * kbits / scaleKbits; };

        svg += "<g class=\"panel\" id=\"track-" + std::to_string(t.index) + "\">\n";
        svg += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(top) + "\" width=\"" + Num(kPlotWidth) + "\" height=\"" +
               Num(kPanelHeight) + "\" fill=\"#fafafa\" stroke=\"#bbbbbb\"/>\n";
        // Rate grid and labels: 0, half and the top of the scale.
        for (int q = 0; q <= 2; ++q) {
            const double kbits = scaleKbits * q / 2;
            const double gy = y(kbits);
            if (q > 0) {
                svg += "<line x1=\"" + Num(kLeft) + "\" y1=\"" + Num(gy) + "\" x2=\"" + Num(kLeft + kPlotWidth) +
                       "\" y2=\"" + Num(gy) + "\" stroke=\"#e2e2e2\"/>\n";
            }
            svg += "<text x=\"" + Num(kLeft - 6) + "\" y=\"" + Num(gy + 4) + "\" text-anchor=\"end\" fill=\"#444444\">" +
                   RateLabel(kbits) + "</text>\n";
        }
        // Time grid.
        for (uint64_t ms = stepMs; double(ms) < axisMs; ms += stepMs) {
            svg += "<line x1=\"" + Num(x(double(ms))) + "\" y1=\"" + Num(top) + "\" x2=\"" + Num(x(double(ms))) +
                   "\" y2=\"" + Num(base) + "\" stroke=\"#e2e2e2\"/>\n";
        }
        // Key-frame guides and ticks.
        size_t keys = 0;
        for (const PlotSample& s : t.samples) keys += s.key ? 1 : 0;
        const bool merge = double(keys) * kMinKeyTickSpacing > kPlotWidth;
        if (merge) {
            // A count per stretch of the page, drawn as one tick each, its
            // darkness growing with the count: a density strip.
            const size_t stretches = size_t(kPlotWidth / kMinKeyTickSpacing);
            std::vector<uint32_t> count(stretches, 0);
            for (const PlotSample& s : t.samples) {
                if (!s.key) continue;
                const size_t at = size_t(double(s.ts) / axisMs * double(stretches));
                ++count[std::min(at, stretches - 1)];
            }
            const uint32_t most = *std::max_element(count.begin(), count.end());
            for (size_t k = 0; k < stretches; ++k) {
                if (count[k] == 0) continue;
                const std::string kx = Num(kLeft + kMinKeyTickSpacing * (double(k) + 0.5));
                const double opacity = 0.3 + 0.7 * double(count[k]) / double(most);
                svg += "<line class=\"key-frames\" data-count=\"" + std::to_string(count[k]) + "\" x1=\"" + kx +
                       "\" y1=\"" + Num(base + kKeyTickTop) + "\" x2=\"" + kx + "\" y2=\"" + Num(base + kKeyTickBottom) +
                       "\" stroke=\"#222222\" stroke-width=\"" + Num(kMinKeyTickSpacing - 1) + "\" stroke-opacity=\"" +
                       Num(opacity) + "\"/>\n";
            }
        }
        for (const PlotSample& s : t.samples) {
            if (!s.key || merge) continue;
            const std::string kx = Num(x(s.ts));
            if (double(keys) * kMinKeyGuideSpacing <= kPlotWidth) {
                svg += "<line class=\"key-guide\" x1=\"" + kx + "\" y1=\"" + Num(top) + "\" x2=\"" + kx + "\" y2=\"" +
                       Num(base) + "\" stroke=\"#222222\" stroke-opacity=\"0.18\"/>\n";
            }
            svg += "<line class=\"key-frame\" x1=\"" + kx + "\" y1=\"" + Num(base + kKeyTickTop) + "\" x2=\"" + kx +
                   "\" y2=\"" + Num(base + kKeyTickBottom) + "\" stroke=\"#222222\" stroke-width=\"1.5\"/>\n";
        }
        // The rate as steps, closed along the baseline.
        std::string d = "M" + Num(x(0)) + "," + Num(base);
        for (uint32_t k = 0; k < buckets; ++k) {
            const double ky = y(kbits[k]);
            const double endMs = std::min(double(k + 1) * bucketMs, axisMs);
            d += " L" + Num(x(double(k) * bucketMs)) + "," + Num(ky) + " L" + Num(x(endMs)) + "," + Num(ky);
        }
        d += " L" + Num(x(axisMs)) + "," + Num(base) + " Z";
        svg += "<path class=\"rate\" d=\"" + d + "\" fill=\"" + colour + "\" fill-opacity=\"0.35\" stroke=\"" + colour +
               "\" stroke-width=\"1.2\" stroke-linejoin=\"round\"/>\n";
        svg += "<text x=\"" + Num(kLeft + 8) + "\" y=\"" + Num(top + 16) + "\" fill=\"" + colour +
               "\" font-weight=\"bold\">" + Escape("track " + std::to_string(t.index) + ": " + t.label) + "</text>\n";
        // Time labels under every panel: the panels are read one by one.
        for (uint64_t ms = 0; double(ms) <= axisMs; ms += stepMs) {
            svg += "<text x=\"" + Num(x(double(ms))) + "\" y=\"" + Num(base + kKeyTickBottom + 14) +
                   "\" text-anchor=\"middle\" fill=\"#444444\">" + TimeLabel(ms, spanMs) + "</text>\n";
        }
        svg += "</g>\n";
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace rmprobe
