#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "call_counter.h"
#include "commands.h"
#include "fetched_sample.h"
#include "json_text.h"

namespace rmprobe {
namespace {

// How long a size query after a seek may go unanswered (see QueryOne).
constexpr int kStallMs = 5000;

// After each seek: every track's oldest queued sample and its first sample
// at or after the target (by time). Until the samples at the target are
// found nothing is read with a buffer: a read marks its sample consumed,
// and while nothing has been consumed since the seek the scanner may drop
// queued samples stamped before the target to make room, which a target
// far beyond the scan position needs.
class SeekCommand {
public:
    SeekCommand(const Options& o, Session& session) : o(o), session(session) {}

    int Run() {
        if (int rc = session.Open(OpenKind::Full); rc >= 0) return rc;
        const std::vector<Track>& tracks = session.Tracks();
        const auto commandStart = std::chrono::steady_clock::now();
        for (int64_t ms : o.seekTimes) {
            // Every handle's counts before the seek call: what each did
            // from here until the first samples are fetched is the seek's.
            std::vector<HandleCounts> before;
            if (o.countCallbacks) before = CountsByHandle();
            const auto seekStart = std::chrono::steady_clock::now();
            if (int rc = session.SeekTo(ms); rc >= 0) return rc;
            const double seekMs = MsSince(seekStart);
            const uint32_t want = ms < 0 ? 0 : ms > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(ms);
            std::vector<SampleRecord> first(tracks.size());
            std::vector<SampleRecord> at(tracks.size());
            std::vector<bool> haveFirst(tracks.size());
            std::vector<bool> haveAt(tracks.size());
            for (size_t i = 0; i < tracks.size(); ++i) {
                bool found = false;
                // The oldest sample still queued: by time from 0, since the
                // throttle may already have given back index 0 and those
                // after it (they lie before the target).
                if (int rc = OldestQueued(tracks[i], &first[i], &found); rc >= 0) return rc;
                haveFirst[i] = found;
            }
            for (size_t i = 0; i < tracks.size(); ++i) {
                bool found = false;
                if (int rc = QueryOne(tracks[i], true, want, &at[i], &found); rc >= 0) return rc;
                haveAt[i] = found;
            }
            if (!o.json) std::printf("seek %" PRId64 " ms:\n", ms);
            for (size_t i = 0; i < tracks.size(); ++i) {
                const Track& t = tracks[i];
                if (!haveFirst[i]) {
                    PrintNone(t, ms, "first");
                } else if (o.json) {
                    JsonObject j;
                    j.Str("type", "sample").SignedNum("target_ms", ms).Str("by", "first");
                    j.Num("track", uint64_t(t.index)).Num("index", first[i].index);
                    j.Num("ts", first[i].timestamp).Num("size", first[i].size & ~ZUREALREAD_KEY_FRAME_BIT);
                    j.Num("key", (first[i].size & ZUREALREAD_KEY_FRAME_BIT) ? 1 : 0);
                    std::printf("%s\n", j.Text().c_str());
                } else {
                    std::printf("  first: track=%d index=%" PRIu32 " ts=%" PRIu32 " size=%" PRIu32
                                " key=%d (size query only)\n",
                                t.index, first[i].index, first[i].timestamp, first[i].size & ~ZUREALREAD_KEY_FRAME_BIT,
                                (first[i].size & ZUREALREAD_KEY_FRAME_BIT) ? 1 : 0);
                }
                if (!haveAt[i]) {
                    PrintNone(t, ms, "at");
                    continue;
                }
                Sample s;
                bool cut = false;
                if (int rc = ReadByTime(t, want, at[i].size, at[i].index, &s, &cut); rc >= 0) return rc;
                if (cut) {
                    PrintNone(t, ms, "at");
                    continue;
                }
                PrintSample(o.json, t, s, "at", ms);
            }
            const double elapsedMs = MsSince(seekStart);
            std::vector<HandleCounts> window;
            if (o.countCallbacks) window = CountsBetween(before, CountsByHandle());
            PrintSeek(ms, seekMs, elapsedMs, window);
        }
        if (o.countCallbacks) PrintRunCallbacks(MsSince(commandStart));
        return kExitOk;
    }

private:
    // A size query (null buffer), repeated while the library answers
    // ERR_RETRY. Returns -1 with *found set when done, else the exit code.
    //
    // This command reads no further than the first samples. A request that
    // only a later packet can answer (audio whose packets are all stamped
    // alike has no sample at or after a later time until the scan has
    // ended) lets the scan go on past another track's full queue, so it
    // clears; should one still not, it is given up after kStallMs, with a
    // warning, as "none".
    int QueryOne(const Track& t, bool byTime, uint32_t want, SampleRecord* r, bool* found) {
        *found = false;
        *r = SampleRecord{};
        if (byTime) {
            r->timestamp = want;
        } else {
            r->index = want;
        }
        const uint32_t code = RequestSample(session.File(), t.handle, byTime, r, kStallMs);
        if (code == ERR_RETRY) {
            session.Warn("warning: track " + std::to_string(t.index) + (byTime ? " at " : " sample ") +
                         std::to_string(want) +
                         ": no answer after " + std::to_string(kStallMs / 1000) +
                         " s (the scan waits for the other track to be read further); shown as none");
            return -1;
        }
        if (code == ERR_END_OF_STREAM || (byTime && code == ERR_FAILED)) return -1;
        if (code != ERR_NONE) {
            const std::string which = "track " + std::to_string(t.index) + (byTime ? " at " : " sample ");
            return session.Fail(which + std::to_string(want), code);
        }
        *found = true;
        return -1;
    }

    // The oldest sample still queued: by time from 0, then that index for
    // its own timestamp (a by-time query keeps the time asked for). The
    // scanner may give the index back between the two queries, while it
    // drops what lies before a seek target: then ask again.
    int OldestQueued(const Track& t, SampleRecord* r, bool* found) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (int rc = QueryOne(t, true, 0, r, found); rc >= 0 || !*found) return rc;
            const uint32_t index = r->index;
            *r = SampleRecord{};
            r->index = index;
            const uint32_t code = RequestSample(session.File(), t.handle, false, r);
            if (code == ERR_FAILED) continue;  // given back meanwhile
            *found = code == ERR_NONE;
            if (code != ERR_NONE && code != ERR_END_OF_STREAM) {
                return session.Fail("track " + std::to_string(t.index) + " sample " + std::to_string(index), code);
            }
            r->index = index;
            return -1;
        }
        *found = false;
        return -1;
    }

    // Reads the sample that a size query found by time (at `index`).
    // Returns -1 when done, else the exit code; *cut is set when the file
    // ends inside the sample.
    int ReadByTime(const Track& t, uint32_t want, uint32_t size, uint32_t index, Sample* s, bool* cut) {
        *cut = false;
        const std::string which = "track " + std::to_string(t.index) + " at " + std::to_string(want);
        std::vector<uint8_t> buffer(size & ~ZUREALREAD_KEY_FRAME_BIT);
        SampleRecord full{};
        full.buffer = buffer.data();
        full.timestamp = want;
        const uint32_t code = RequestSample(session.File(), t.handle, true, &full);
        if (code == ERR_END_OF_STREAM) {
            *cut = true;
            const int rc = session.CutShort(t, index);
            return rc == kExitOk ? -1 : rc;
        }
        if (code != ERR_NONE) return session.Fail(which + ": read failed", code);
        if (full.size != size) return session.FailPlain(which + ": size differs from the size query's");
        std::string why;
        if (!DecodeSample(t.video, buffer.data(), full.size, s, &why)) {
            return session.FailPlain(which + ": " + why);
        }
        s->index = full.index;
        return -1;
    }

    void PrintNone(const Track& t, int64_t ms, const char* by) {
        if (o.json) {
            JsonObject j;
            j.Str("type", "sample").SignedNum("target_ms", ms).Str("by", by).Num("track", uint64_t(t.index));
            j.Raw("index", "null");
            std::printf("%s\n", j.Text().c_str());
        } else {
            std::printf("  %s: track=%d none\n", by, t.index);
        }
    }

    // A list of handles' counts as JSON, and as text lines.
    static std::string HandlesJson(const std::vector<HandleCounts>& handles) {
        std::vector<std::string> list;
        for (const HandleCounts& h : handles) {
            JsonObject j;
            j.Str("type", "handle").Num("handle", h.id).Str("mode", h.mode == OPEN_MODE_READER ? "reader" : "scanner");
            j.Num("seeks", h.counts.seeks).Num("reads", h.counts.reads).Num("bytes", h.counts.bytesRead);
            j.Num("sizes", h.counts.sizes).Raw("closed", h.closed ? "true" : "false");
            list.push_back(j.Text());
        }
        return JsonArray(list);
    }
    static void PrintHandles(const std::vector<HandleCounts>& handles) {
        CallbackCounts all;
        for (const HandleCounts& h : handles) {
            std::printf("    handle %" PRIu32 " (%s%s): %" PRIu64 " seeks, %" PRIu64 " reads, %" PRIu64 " bytes\n",
                        h.id, h.mode == OPEN_MODE_READER ? "reader" : "scanner", h.closed ? ", closed" : "",
                        h.counts.seeks, h.counts.reads, h.counts.bytesRead);
            all.seeks += h.counts.seeks;
            all.reads += h.counts.reads;
            all.bytesRead += h.counts.bytesRead;
        }
        std::printf("    all %zu handles: %" PRIu64 " seeks, %" PRIu64 " reads, %" PRIu64 " bytes\n", handles.size(),
                    all.seeks, all.reads, all.bytesRead);
    }

    // What one seek cost: the time of the seek call and until its first
    // samples were fetched and, with --count-callbacks, every callback of
    // every handle in that time (the scanners keep reading after the seek
    // call returns, while the first samples are awaited: that is counted
    // too), handle by handle.
    void PrintSeek(int64_t ms, double seekMs, double elapsedMs, const std::vector<HandleCounts>& window) {
        if (o.json) {
            JsonObject j;
            j.Str("type", "seek").SignedNum("target_ms", ms).Raw("seek_elapsed_ms", std::to_string(seekMs));
            j.Raw("elapsed_ms", std::to_string(elapsedMs));
            if (o.countCallbacks) j.Raw("handles", HandlesJson(window));
            std::printf("%s\n", j.Text().c_str());
            return;
        }
        std::printf("  took %.3f ms (the seek call %.3f ms) until its first samples were fetched\n", elapsedMs,
                    seekMs);
        if (!o.countCallbacks) return;
        std::printf("  callbacks in that time, by handle:\n");
        PrintHandles(window);
    }

    // Every callback since the open, per handle: what the whole command
    // read, to compare with what the system saw the process read.
    void PrintRunCallbacks(double elapsedMs) {
        const std::vector<HandleCounts> handles = CountsByHandle();
        if (o.json) {
            JsonObject j;
            j.Str("type", "summary").Raw("handles", HandlesJson(handles));
            j.Raw("elapsed_ms", std::to_string(elapsedMs));
            std::printf("%s\n", j.Text().c_str());
            return;
        }
        std::printf("callbacks since the open, by handle:\n");
        PrintHandles(handles);
    }

    const Options& o;
    Session& session;
};

}  // namespace

int RunSeek(const Options& o, Session& session) { return SeekCommand(o, session).Run(); }

}  // namespace rmprobe
