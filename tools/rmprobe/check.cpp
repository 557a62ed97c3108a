// rmprobe check. Each file is opened with the scanners running and every
// sample of every track is fetched by index, the earlier of the two tracks
// first, as `samples --summary` does: a fetch with a buffer is what lets the
// library give samples back and scan on, so the read costs one pass of the
// library's scan plus a copy of each sample, and nothing is fingerprinted
// unless --md5 asks. From what the read met and the library's damage report
// each file is judged:
//
//   unreadable  the open failed, or a read failed (the system's reason)
//   damaged     the library lost something: its damage report names bytes
//               the scan passed over, header chunks the walk went on past,
//               a stream or an index it dropped, empty frames, data that
//               end early or inside a packet; a sample is cut short (its
//               fetch came short after the size query had found it), or
//               the data end more than kShortMs before the duration the
//               header gives; an audio track's timestamps go back; a seek
//               does not land where the read says it must; the file's
//               index disagrees with what the read found
//   intact      none of these
//
// Timestamp gaps are shown and not judged: a slide show's video may rest
// for seconds.
#include "check.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/codes.h"
#include "common/failure_text.h"
#include "common/pull_loop.h"
#include "fetched_sample.h"
#include "json_text.h"
#include "md5.h"
#include "session.h"
#include "stdio_file.h"

namespace rmprobe {
namespace {

using zurealread_client::CodeText;
using zurealread_client::Counted;
using zurealread_client::CutPlace;

// A step between a sample and the highest timestamp before it on its track
// that is wider than this is counted as a long gap.
constexpr uint32_t kLongGapMs = 1000;
// The data may end this much before the header's duration: the last
// packets' timestamps stand at the start of what they carry.
constexpr uint32_t kShortMs = 2000;
// Seeks after the read, at these quarters of the time the data reach.
constexpr uint32_t kSeekQuarters[] = {1, 2, 3};
// How long a seek's first sample is waited for before it counts as not
// landed.
constexpr int kSeekWaitMs = 10000;

enum class Status { Intact, Damaged, Unreadable };

const char* StatusName(Status s) {
    switch (s) {
        case Status::Intact: return "intact";
        case Status::Damaged: return "damaged";
        default: return "unreadable";
    }
}

struct TrackCheck {
    int32_t index = 0;
    zuRealReadTrack* handle = nullptr;
    bool video = false;
    // What the read met.
    uint64_t samples = 0;
    uint64_t bytes = 0;  // payload bytes
    uint64_t keyFrames = 0;
    uint32_t previousMs = 0;
    uint32_t highestMs = 0;
    uint32_t largestGapMs = 0;
    uint64_t longGaps = 0;
    uint64_t stepsBack = 0;
    std::vector<uint32_t> keyTimesMs;  // video, in read order; sorted by Judge
    // The file's index for the track, as the library read it at the open,
    // and how many of its entries disagree with the read (see IndexBad).
    std::vector<IndexEntryRecord> indexEntries;
    uint64_t indexBad = 0;
    Md5 md5;              // of the payloads back to back, with --md5
    std::string md5Hex;   // its digest once the read has ended
};

struct FileCheck {
    std::string name;
    Status status = Status::Intact;
    std::string error;  // why it is unreadable
    bool haveDuration = false;
    uint32_t durationMs = 0;
    uint32_t dataMs = 0;
    DamageDetails damage{};
    CutPlace cut;
    bool endsEarly = false;
    uint32_t seeks = 0;
    uint32_t seeksLanded = 0;
    std::vector<TrackCheck> tracks;
    double elapsedMs = 0;
};

// Where the payload of a sample lies in the buffer the library wrote, and
// its length; false when the header disagrees with the sample's size.
bool PayloadOf(bool video, const uint8_t* buffer, uint32_t size, uint32_t* offset, uint32_t* length) {
    if (!video) {
        AudioSampleHeader h;
        if (size < sizeof h) return false;
        std::memcpy(&h, buffer, sizeof h);
        if (h.payloadLength != size - sizeof h) return false;
        *offset = uint32_t(sizeof h);
        *length = h.payloadLength;
        return true;
    }
    VideoSampleHeader h;
    if (size < sizeof h) return false;
    std::memcpy(&h, buffer, sizeof h);
    const uint32_t rest = size - uint32_t(sizeof h);
    if (h.segmentCount > rest / sizeof(VideoSegmentEntry)) return false;
    const uint32_t table = h.segmentCount * uint32_t(sizeof(VideoSegmentEntry));
    if (h.dataLength != rest - table) return false;
    *offset = uint32_t(sizeof h) + table;
    *length = h.dataLength;
    return true;
}

void Note(TrackCheck* t, uint32_t ms, bool key) {
    if (t->samples == 0) {
        t->highestMs = ms;
    } else if (ms > t->highestMs) {
        const uint32_t gap = ms - t->highestMs;
        if (gap > t->largestGapMs) t->largestGapMs = gap;
        if (gap > kLongGapMs) ++t->longGaps;
        t->highestMs = ms;
    }
    if (t->samples > 0 && ms < t->previousMs) ++t->stepsBack;
    t->previousMs = ms;
    ++t->samples;
    if (key) {
        ++t->keyFrames;
        t->keyTimesMs.push_back(ms);
    }
}

class Checker {
public:
    Checker(const FileOperations* fileOps, bool wantMd5) : ops(fileOps), md5(wantMd5) {}

    FileCheck Check(const std::string& name) {
        const auto start = std::chrono::steady_clock::now();
        FileCheck c;
        c.name = name;
        if (Open(&c)) {
            Read(&c);
            if (c.status != Status::Unreadable) {
                for (TrackCheck& t : c.tracks) {
                    if (md5) t.md5Hex = t.md5.HexDigest();
                }
                Judge(&c);
                Seeks(&c);
                if (c.seeksLanded < c.seeks) c.status = Status::Damaged;
            }
        }
        file.reset();
        c.elapsedMs = MsSince(start);
        return c;
    }

private:
    void Unreadable(FileCheck* c, const std::string& why) {
        c->status = Status::Unreadable;
        c->error = why;
    }

    bool Open(FileCheck* c) {
        KeepOpenErrno(0);
        KeepReadErrno(0);
        std::u16string wide;
        if (!Utf8ToUtf16(c->name, &wide)) {
            Unreadable(c, zurealread_client::NotUtf8Text());
            return false;
        }
        zuRealReadFile* f = nullptr;
        const uint32_t code = zuRealReadFileOpen(&f, reinterpret_cast<const uint16_t*>(wide.c_str()), ops);
        if (code != ERR_NONE) {
            Unreadable(c, zurealread_client::OpenFailureText(code, LastOpenErrno(), wide.size()));
            return false;
        }
        file.reset(f);
        c->haveDuration = zuRealReadFileGetParameter(f, PARAM_DURATION, &c->durationMs) == ERR_NONE;
        uint32_t count = 0;
        if (const uint32_t failed = zuRealReadFileGetParameter(f, PARAM_TRACK_COUNT, &count); failed != ERR_NONE) {
            Unreadable(c, "cannot read the track count (" + CodeText(failed) + ")");
            return false;
        }
        if (count > 2) {
            Unreadable(c, "the library reports " + std::to_string(count) + " tracks");
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            TrackCheck t;
            t.index = int32_t(i);
            uint32_t type = 0;
            if (zuRealReadTrackOpen(&t.handle, f, t.index) != ERR_NONE || t.handle == nullptr ||
                zuRealReadTrackGetParameter(f, t.handle, PARAM_CODEC_TYPE, &type) != ERR_NONE) {
                Unreadable(c, "cannot open track " + std::to_string(i));
                return false;
            }
            t.video = type == ZUREALREAD_CODEC_TYPE_VIDEO;
            IndexEntryRecord e{};
            while (zuRealReadTrackGetParameter(f, t.handle, PARAM_INDEX_ENTRY, &e) == ERR_NONE) {
                t.indexEntries.push_back(e);
                ++e.index;
            }
            c->tracks.push_back(std::move(t));
        }
        return true;
    }

    // Every sample of every track, through the clients' one pull: the
    // earliest sample ready first, so that neither queue runs far ahead of
    // the other.
    void Read(FileCheck* c) {
        using zurealread_client::Pulled;
        zurealread_client::PullLoop loop(file.get(), zurealread_client::PullBy::Index);
        for (const TrackCheck& t : c->tracks) loop.Add(t.handle, t.video);
        auto wait = [] {
            zurealread_client::PauseBeforeAsking();
            return true;
        };
        for (;;) {
            SampleRecord r{};
            const Pulled p = loop.Next(&buffer, &r, wait);
            if (p.kind == Pulled::Kind::Ended) return;
            TrackCheck& t = c->tracks[size_t(p.slot)];
            switch (p.kind) {
                case Pulled::Kind::Sample:
                    if (!Fetched(c, &t, p.at, loop[p.slot].query.size, r)) return;
                    break;
                case Pulled::Kind::CutShort:
                    // The size query found the entry: the file ends inside
                    // the sample, unless the host saw a read fail.
                    if (const int error = LastReadErrno(); error != 0) {
                        return Unreadable(c, zurealread_client::ReadErrorText(t.index, p.at, error));
                    }
                    if (!c->cut.found) c->cut = CutPlace{true, t.index, p.at};
                    break;
                case Pulled::Kind::QueryFailed: return Unreadable(c, Which(t, p.at) + ": " + CodeText(p.code));
                default: return Unreadable(c, Which(t, p.at) + ": read failed (" + CodeText(p.code) + ")");
            }
        }
    }

    // Sample `index` of t, fetched into the buffer; `querySize` is what its
    // size query answered. False when the file turned out unreadable.
    bool Fetched(FileCheck* c, TrackCheck* t, uint32_t index, uint32_t querySize, const SampleRecord& r) {
        const uint32_t size = r.size & ~ZUREALREAD_KEY_FRAME_BIT;
        uint32_t offset = 0;
        uint32_t length = 0;
        if (r.size != querySize || !PayloadOf(t->video, buffer.data(), size, &offset, &length)) {
            Unreadable(c, Which(*t, index) + ": the sample's header disagrees with its size");
            return false;
        }
        t->bytes += length;
        if (md5) t->md5.Update(buffer.data() + offset, length);
        Note(t, r.timestamp, t->video && (r.size & ZUREALREAD_KEY_FRAME_BIT) != 0);
        return true;
    }

    static std::string Which(const TrackCheck& t, uint32_t index) {
        return "track " + std::to_string(t.index) + " sample " + std::to_string(index);
    }

    void Judge(FileCheck* c) {
        zurealread_client::ReadDamageDetails(file.get(), &c->damage);
        // The furthest packet the scan read; the samples' own times when
        // the report has none.
        c->dataMs = c->damage.scan.lastTimestampMs;
        if (c->dataMs == 0) {
            for (const TrackCheck& t : c->tracks) c->dataMs = std::max(c->dataMs, t.highestMs);
        }
        c->endsEarly = c->haveDuration && c->durationMs > c->dataMs && c->durationMs - c->dataMs > kShortMs;
        bool audioBack = false;
        bool indexBad = false;
        for (TrackCheck& t : c->tracks) {
            std::sort(t.keyTimesMs.begin(), t.keyTimesMs.end());
            audioBack = audioBack || (!t.video && t.stepsBack > 0);
            t.indexBad = IndexBad(t);
            indexBad = indexBad || t.indexBad > 0;
        }
        if (!zurealread_client::LossTexts(c->damage).empty() || c->damage.scan.endedInsidePacket != 0 ||
            c->cut.found || c->endsEarly || audioBack || indexBad) {
            c->status = Status::Damaged;
        }
    }

    // The index entries that disagree with the read: each entry must point
    // further into the file than the one before it, at a time no earlier;
    // a video entry's time must be that of a key frame the read found, an
    // audio entry's no later than the audio reaches. (An audio sample's
    // time is not always its packet's, so that is all that holds for audio.)
    static uint64_t IndexBad(const TrackCheck& t) {
        const std::vector<uint32_t>& keys = t.keyTimesMs;
        uint64_t bad = 0;
        for (size_t i = 0; i < t.indexEntries.size(); ++i) {
            const IndexEntryRecord& e = t.indexEntries[i];
            bool fits = i == 0 || (e.offset > t.indexEntries[i - 1].offset &&
                                   e.timestampMs >= t.indexEntries[i - 1].timestampMs);
            if (t.video) {
                fits = fits && std::binary_search(keys.begin(), keys.end(), e.timestampMs);
            } else {
                fits = fits && t.samples > 0 && e.timestampMs <= t.highestMs;
            }
            if (!fits) ++bad;
        }
        return bad;
    }

    // The size of index 0 of a track after a seek, waited for a while.
    bool FirstAfterSeek(zuRealReadTrack* track, SampleRecord* r) {
        for (int waited = 0; waited < kSeekWaitMs; ++waited) {
            *r = SampleRecord{};
            const uint32_t code = zuRealReadTrackGetSampleByIndex(file.get(), track, r);
            if (code != ERR_RETRY) return code == ERR_NONE;
            SleepBriefly();
        }
        return false;
    }

    // A seek lands on the last video key frame at or before its time (the
    // first key frame when none precedes it): each seek's video sample 0
    // must be the key frame the read found there. In a file without video
    // the audio sample 0 must lie at or before the time. The seeks are made
    // on a fresh open, as a player makes them, so that the library finds
    // its way as it does there (not from what the read taught it).
    void Seeks(FileCheck* c) {
        int32_t videoIndex = -1;
        int32_t audioIndex = -1;
        std::vector<uint32_t> keys;
        for (const TrackCheck& t : c->tracks) {
            if (t.video && !t.keyTimesMs.empty()) {
                videoIndex = t.index;
                keys = t.keyTimesMs;
            }
            if (!t.video && t.samples > 0) audioIndex = t.index;
        }
        if (videoIndex < 0 && audioIndex < 0) return;
        c->seeks = uint32_t(sizeof kSeekQuarters / sizeof kSeekQuarters[0]);
        file.reset();
        std::u16string wide;
        zuRealReadFile* f = nullptr;
        if (!Utf8ToUtf16(c->name, &wide) ||
            zuRealReadFileOpen(&f, reinterpret_cast<const uint16_t*>(wide.c_str()), ops) != ERR_NONE) {
            return;
        }
        file.reset(f);
        zuRealReadTrack* track = nullptr;
        if (zuRealReadTrackOpen(&track, f, videoIndex >= 0 ? videoIndex : audioIndex) != ERR_NONE || track == nullptr) {
            return;
        }
        for (uint32_t quarter : kSeekQuarters) {
            const uint32_t targetMs = uint32_t(uint64_t(c->dataMs) * quarter / 4);
            int64_t ticks = int64_t(targetMs) * 10000;
            if (zuRealReadFileSetParameter(f, PARAM_SEEK_POSITION, reinterpret_cast<uintptr_t>(&ticks)) != ERR_NONE) {
                continue;
            }
            SampleRecord r{};
            if (!FirstAfterSeek(track, &r)) continue;
            if (videoIndex >= 0) {
                const auto after = std::upper_bound(keys.begin(), keys.end(), targetMs);
                const uint32_t landingMs = after == keys.begin() ? keys.front() : *(after - 1);
                if ((r.size & ZUREALREAD_KEY_FRAME_BIT) != 0 && r.timestamp == landingMs) ++c->seeksLanded;
            } else if (r.timestamp <= targetMs) {
                ++c->seeksLanded;
            }
        }
    }

    const FileOperations* ops;
    bool md5;
    FileHandle file;
    std::vector<uint8_t> buffer;
};

// Why a readable file is damaged, in words, "" when it is not.
std::string Reasons(const FileCheck& c) {
    std::vector<std::string> parts = zurealread_client::LossTexts(c.damage);
    if (c.cut.found) {
        parts.push_back("the file ends inside track " + std::to_string(c.cut.track) + " sample " +
                        std::to_string(c.cut.index) + " (cut short)");
    } else if (c.damage.scan.endedInsidePacket != 0) {
        parts.push_back(zurealread_client::kEndsInsidePacketText);
    }
    if (c.endsEarly) {
        parts.push_back("the data end " + std::to_string(c.durationMs - c.dataMs) + " ms before the header's duration");
    }
    for (const TrackCheck& t : c.tracks) {
        if (!t.video && t.stepsBack > 0) {
            parts.push_back("track " + std::to_string(t.index) + "'s timestamps go back " +
                            Counted(t.stepsBack, "time", "times"));
        }
        if (t.indexBad > 0) {
            parts.push_back(std::to_string(t.indexBad) + " of track " + std::to_string(t.index) + "'s " +
                            Counted(t.indexEntries.size(), "index entry", "index entries") +
                            " disagree with the data");
        }
    }
    if (c.seeksLanded < c.seeks) {
        parts.push_back(std::to_string(c.seeks - c.seeksLanded) + " of " + Counted(c.seeks, "seek", "seeks") +
                        " land off their key frame");
    }
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : "; ") + p;
    return text;
}

void PrintText(const FileCheck& c) {
    std::string line = TerminalText(c.name) + ": " + StatusName(c.status);
    if (c.status == Status::Unreadable) {
        std::printf("%s: %s\n", line.c_str(), c.error.c_str());
        return;
    }
    if (c.status == Status::Damaged) line += " (" + Reasons(c) + ")";
    line += "; duration " + (c.haveDuration ? std::to_string(c.durationMs) + " ms" : std::string("-"));
    line += ", data to " + std::to_string(c.dataMs) + " ms";
    for (const TrackCheck& t : c.tracks) {
        line += "; track " + std::to_string(t.index) + (t.video ? " video: " : " audio: ") +
                Counted(t.samples, "sample", "samples");
        if (t.video) line += ", " + Counted(t.keyFrames, "key frame", "key frames");
        line += ", largest gap " + std::to_string(t.largestGapMs) + " ms";
        if (t.longGaps > 0) line += ", " + Counted(t.longGaps, "gap", "gaps") + " over 1 s";
        line += ", " + (t.indexEntries.empty() ? std::string("no index")
                                               : "index of " + Counted(t.indexEntries.size(), "entry", "entries"));
        if (!t.md5Hex.empty()) line += ", md5 " + t.md5Hex;
    }
    if (c.seeks > 0) {
        line += "; seeks " + std::to_string(c.seeksLanded) + " of " + std::to_string(c.seeks) + " on their key frame";
    }
    std::printf("%s\n", line.c_str());
}

void PrintJson(const FileCheck& c) {
    JsonObject j;
    j.Str("type", "check").Str("file", c.name).Str("status", StatusName(c.status));
    if (c.status == Status::Unreadable) {
        j.Str("error", c.error);
    } else {
        j.Opt("duration_ms", c.haveDuration, c.durationMs).Num("data_ms", c.dataMs);
        const DamageDetails& d = c.damage;
        j.Num("resyncs", d.scan.resyncs).Num("bytes_skipped", d.scan.bytesSkipped);
        j.Bool("ended_inside_packet", d.scan.endedInsidePacket != 0);
        j.Num("header_resyncs", d.headerResyncs).Num("streams_dropped", d.streamsDropped);
        j.Num("indexes_dropped", d.indexesDropped).Num("empty_frames", d.emptyFrames);
        j.Bool("ended_early", d.endedEarly != 0).Num("bytes_not_read", d.bytesNotRead);
        j.Opt("cut_track", c.cut.found, uint64_t(c.cut.track)).Opt("cut_index", c.cut.found, c.cut.index);
        j.Bool("ends_early", c.endsEarly);
        j.Num("seeks", c.seeks).Num("seeks_landed", c.seeksLanded);
        std::string list = "[";
        for (size_t i = 0; i < c.tracks.size(); ++i) {
            const TrackCheck& t = c.tracks[i];
            JsonObject o;
            o.Str("type", "track").Num("track", uint64_t(t.index)).Str("kind", t.video ? "video" : "audio");
            o.Num("samples", t.samples).Num("bytes", t.bytes);
            if (t.video) o.Num("key_frames", t.keyFrames);
            o.Num("largest_gap_ms", t.largestGapMs).Num("long_gaps", t.longGaps).Num("steps_back", t.stepsBack);
            o.Num("index_entries", t.indexEntries.size()).Num("index_bad", t.indexBad);
            if (!t.md5Hex.empty()) o.Str("md5", t.md5Hex);
            list += (i ? "," : "") + o.Text();
        }
        j.Raw("tracks", list + "]");
    }
    j.Raw("elapsed_ms", std::to_string(c.elapsedMs));
    std::printf("%s\n", j.Text().c_str());
}

}  // namespace

int RunCheck(const CheckOptions& options, const FileOperations* ops) {
    const auto start = std::chrono::steady_clock::now();
    Checker checker(ops, options.md5);
    uint64_t counts[3] = {0, 0, 0};
    for (const std::string& name : options.files) {
        const FileCheck c = checker.Check(name);
        ++counts[int(c.status)];
        if (options.json) {
            PrintJson(c);
        } else {
            PrintText(c);
        }
        std::fflush(stdout);
    }
    const double elapsedMs = MsSince(start);
    if (options.json) {
        JsonObject j;
        j.Str("type", "summary").Num("files", options.files.size()).Num("intact", counts[0]);
        j.Num("damaged", counts[1]).Num("unreadable", counts[2]).Raw("elapsed_ms", std::to_string(elapsedMs));
        std::printf("%s\n", j.Text().c_str());
    } else if (options.files.size() > 1) {
        std::printf("%s: %" PRIu64 " intact, %" PRIu64 " damaged, %" PRIu64 " unreadable (%.3f s)\n",
                    Counted(options.files.size(), "file", "files").c_str(), counts[0], counts[1], counts[2],
                    elapsedMs / 1000.0);
    }
    if (counts[2] > 0) return kCheckSomeUnreadable;
    return counts[1] > 0 ? kCheckSomeDamaged : kCheckAllIntact;
}

}  // namespace rmprobe
