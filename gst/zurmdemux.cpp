#include "zurmdemux.h"

#include <gst/base/gstflowcombiner.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec_caps.h"
#include "common/codes.h"
#include "common/fourcc.h"
#include "common/pull_loop.h"
#include "pull_file_operations.h"
#include "push_file_operations.h"
#include "zurealread.h"

GST_DEBUG_CATEGORY_STATIC(zurmdemux_debug);
#define GST_CAT_DEFAULT zurmdemux_debug

namespace zurmdemux {
namespace {

// How long one task iteration waits for a sample the scanner has not
// reached yet before it returns and lets a seek or a state change in.
constexpr gint64 kRetrySliceUs = 50 * 1000;
// A sample that stays "not scanned yet" this long, with nothing delivered
// meanwhile, means the library is stuck: the element says so instead of
// hanging.
constexpr gint64 kStallLimitUs = 10 * 1000 * 1000;
constexpr uint32_t kRetrySleepUs = 1000;
// The library's sample times are ms, its seek positions 100 ns ticks.
constexpr GstClockTime kNsPerTick = 100;

const char* CodeName(uint32_t code) {
    const char* name = zurealread_client::CodeName(code);
    return name != nullptr ? name : "an unknown code";
}

// One track on its way out: its pad and where its reading stands.
struct Stream {
    GstPad* pad = nullptr;
    zuRealReadTrack* track = nullptr;
    TrackFormat format;
    // Its EOS has gone out.
    bool ended = false;
    // Its last sample went past the segment's stop: it ends once the batch
    // that holds its samples before the stop is out.
    bool pastStop = false;
    bool discont = true;
    // Audio: the average bytes per second of the header (0: unknown), and
    // the clock of samples stamped alike: the last distinct stamp, the time
    // it stands for, and the time played since.
    uint32_t byteRate = 0;
    // The file's audio packets carry one stamp for more than a second of
    // audio: their stamps say nothing of where they play.
    bool stampsAlike = false;
    bool stamped = false;
    uint32_t stampMs = 0;
    GstClockTime stampTime = 0;
    GstClockTime sinceStamp = 0;
    // Audio-only files without a duration: what the first samples tell of
    // the data (payload bytes, and the span of file they came from).
    guint64 payloadBytes = 0;
    guint64 firstOffset = G_MAXUINT64;
    bool durationEstimated = false;

    // How long `bytes` of audio play, from the header's byte rate (the
    // codecs stored in RealMedia are of constant rate).
    GstClockTime AudioDuration(guint64 bytes) const {
        return byteRate == 0 ? GST_CLOCK_TIME_NONE : gst_util_uint64_scale(bytes, GST_SECOND, byteRate);
    }
    void ResetClock() {
        stamped = false;
        sinceStamp = 0;
    }
};

// The element's state. Fields the task and the seek handler share are
// touched only with taskLock held, except `interrupt` and `stopping`.
struct DemuxState {
    // The bytes: pulled (source is a PullSource, made at the open) or pushed
    // (push is the source, made when the sink pad activates in push mode).
    std::unique_ptr<ByteSource> source;
    PushSource* push = nullptr;
    zuRealReadFile* file = nullptr;
    // The one streaming task, in either mode. It is the element's own, not
    // the sink pad's: in push mode upstream's thread holds the pad's stream
    // lock while it pushes, and the task waits for what it pushes.
    GstTask* task = nullptr;
    GRecMutex taskLock;
    Stream streams[2];
    int streamCount = 0;
    // The clients' one pull over the streams, slot for slot: the next
    // sample index of each since the open or the last seek.
    zurealread_client::PullLoop pull{nullptr, zurealread_client::PullBy::Index};
    GstFlowCombiner* combiner = gst_flow_combiner_new();
    GstSegment segment;
    bool opened = false;
    bool openFailed = false;
    bool segmentPending = false;
    guint32 segmentSeqnum = GST_SEQNUM_INVALID;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    GstClockTime position = 0;
    // Where the last seek landed (the lead track's first sample); 0 at the
    // open.
    GstClockTime landing = 0;
    // The duration came from the data, not the header (see EstimateDuration).
    bool durationFromData = false;
    GstTagList* tags = nullptr;  // the file's own tags (global scope)
    std::string location = "the input";
    // The task's buffer for one sample as the library writes it; kept, so
    // that a sample costs no allocation here.
    std::vector<uint8_t> sampleBytes;
    // Since when the task has seen nothing but ERR_RETRY (0: it has not).
    gint64 stalledSinceUs = 0;
    // Set by a seek (any thread) so that the task's retry wait returns at
    // once; cleared by the seek once it holds the stream lock. Relaxed: the
    // stream lock orders everything else.
    std::atomic<bool> interrupt{false};
    guint groupId = GST_GROUP_ID_INVALID;
    guint32 lastSeekSeqnum = GST_SEQNUM_INVALID;
    // The library's seek failed: end every track after the new segment.
    bool endAfterSegment = false;
    // Set while the sink pad is deactivated, so that pulls answering
    // FLUSHING fail instead of asking the library to retry.
    std::atomic<bool> stopping{false};

    DemuxState() {
        gst_segment_init(&segment, GST_FORMAT_TIME);
        g_rec_mutex_init(&taskLock);
    }
    ~DemuxState() {
        CloseFile();
        ReleaseSource();
        if (task != nullptr) gst_object_unref(task);
        g_rec_mutex_clear(&taskLock);
        gst_flow_combiner_free(combiner);
    }
    // Closes the library's file: its scanners stop reading.
    void CloseFile() {
        if (file != nullptr) zuRealReadFileClose(file);
        file = nullptr;
        if (tags != nullptr) gst_tag_list_unref(tags);
        tags = nullptr;
    }
    void ReleaseSource() {
        push = nullptr;
        source.reset();
    }
};

}  // namespace
}  // namespace zurmdemux

struct _ZuRmDemux {
    GstElement element;
    GstPad* sinkpad;
    zurmdemux::DemuxState* state;
};

G_DEFINE_TYPE(ZuRmDemux, zu_rm_demux, GST_TYPE_ELEMENT)

namespace zurmdemux {
namespace {

// RealMedia files, and RealAudio files without the container (typefinding
// names those application/x-pn-realaudio).
GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("application/vnd.rn-realmedia; application/x-pn-realaudio"));

GstStaticPadTemplate videoTemplate = GST_STATIC_PAD_TEMPLATE(
    "video_%u", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("video/x-pn-realvideo, rmversion = (int) [ 1, 4 ]"));

GstStaticPadTemplate audioTemplate = GST_STATIC_PAD_TEMPLATE(
    "audio_%u", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("audio/x-ac3; "
                    "audio/x-pn-realaudio, raversion = (int) { 1, 2, 8 }; "
                    "audio/x-vnd.sony.atrac3; "
                    "audio/x-sipro; "
                    "audio/mpeg, mpegversion = (int) 4, stream-format = (string) raw"));

DemuxState& State(ZuRmDemux* demux) { return *demux->state; }

// ---- the file's texts as tags ----------------------------------------------

// The CONT texts carry no character set. Text that is valid UTF-8 is taken
// as such; anything else is read as Windows-1252, the usual set of the
// files that predate UTF-8 (ISO-8859-1 where iconv lacks it).
gchar* TextAsUtf8(const std::vector<uint8_t>& bytes) {
    const auto* text = reinterpret_cast<const gchar*>(bytes.data());
    const gssize length = gssize(bytes.size());
    if (g_utf8_validate(text, length, nullptr)) return g_strndup(text, bytes.size());
    gchar* converted = g_convert(text, length, "UTF-8", "WINDOWS-1252", nullptr, nullptr, nullptr);
    if (converted == nullptr) {
        converted = g_convert(text, length, "UTF-8", "ISO-8859-1", nullptr, nullptr, nullptr);
    }
    return converted;
}

// One CONT text through the library: its size first, then the bytes.
bool FileText(zuRealReadFile* file, uint32_t id, std::vector<uint8_t>& bytes) {
    CodecHeaderRequest request = {nullptr, 0};
    if (zuRealReadFileGetParameter(file, id, &request) != ERR_NONE || request.size == 0) return false;
    bytes.assign(request.size, 0);
    request.buffer = bytes.data();
    return zuRealReadFileGetParameter(file, id, &request) == ERR_NONE;
}

GstTagList* FileTags(zuRealReadFile* file) {
    struct TextTag {
        uint32_t id;
        const char* tag;
    };
    const TextTag kTexts[] = {
        {PARAM_TITLE, GST_TAG_TITLE},
        {PARAM_AUTHOR, GST_TAG_ARTIST},
        {PARAM_COPYRIGHT, GST_TAG_COPYRIGHT},
        {PARAM_COMMENT, GST_TAG_COMMENT},
    };
    GstTagList* tags = gst_tag_list_new(GST_TAG_CONTAINER_FORMAT, "RealMedia", nullptr);
    gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
    std::vector<uint8_t> bytes;
    for (const TextTag& t : kTexts) {
        if (!FileText(file, t.id, bytes)) continue;
        gchar* text = TextAsUtf8(bytes);
        if (text != nullptr && text[0] != '\0') {
            gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, t.tag, text, nullptr);
        }
        g_free(text);
    }
    return tags;
}

// ---- opening ----------------------------------------------------------------

void ReadLocation(ZuRmDemux* demux) {
    GstQuery* query = gst_query_new_uri();
    if (gst_pad_peer_query(demux->sinkpad, query)) {
        gchar* uri = nullptr;
        gst_query_parse_uri(query, &uri);
        if (uri != nullptr) State(demux).location = uri;
        g_free(uri);
    }
    gst_query_unref(query);
}

GstPad* MakeSourcePad(ZuRmDemux* demux, bool video, int number);
bool StampsAlike(ZuRmDemux* demux, const Stream& stream);

// Opens the file through the library, describes its tracks and adds a pad
// for each that the element can describe. False after an element error.
bool OpenFile(ZuRmDemux* demux) {
    DemuxState& s = State(demux);
    ReadLocation(demux);
    const gint64 size = UpstreamSize(demux->sinkpad);
    if (s.push == nullptr && size < 0) {
        GST_ELEMENT_ERROR(demux, STREAM, DEMUX, ("Cannot read %s: its size is unknown.", s.location.c_str()),
                          ("upstream answered no DURATION query in bytes"));
        return false;
    }
    if (size > gint64(UINT32_MAX)) {
        GST_ELEMENT_ERROR(demux, STREAM, DEMUX,
                          ("Cannot read %s: RealMedia files end below 4 GB, this one has %" G_GINT64_FORMAT
                           " bytes.",
                           s.location.c_str(), size),
                          (nullptr));
        return false;
    }
    if (s.push == nullptr) {
        s.source.reset(new PullSource(demux->sinkpad, static_cast<uint32_t>(size), &s.stopping));
    }
    uint32_t code = zuRealReadFileOpen(&s.file, s.source->Name(), ByteSource::Operations());
    if (code != ERR_NONE) {
        s.file = nullptr;
        const GstFlowReturn pull = s.source->LastFailure();
        GST_ELEMENT_ERROR(demux, STREAM, DEMUX,
                          ("Cannot open %s as a RealMedia file.", s.location.c_str()),
                          ("zurealread answered %s (0x%08x)%s%s", CodeName(code), code,
                           pull != GST_FLOW_OK ? "; a pull from upstream answered " : "",
                           pull != GST_FLOW_OK ? gst_flow_get_name(pull) : ""));
        return false;
    }
    uint32_t trackCount = 0;
    zuRealReadFileGetParameter(s.file, PARAM_TRACK_COUNT, &trackCount);
    uint32_t durationMs = 0;
    if (zuRealReadFileGetParameter(s.file, PARAM_DURATION, &durationMs) == ERR_NONE && durationMs != 0) {
        s.duration = GstClockTime(durationMs) * GST_MSECOND;
    }
    s.tags = FileTags(s.file);

    int videoCount = 0;
    int audioCount = 0;
    for (uint32_t i = 0; i < trackCount && s.streamCount < 2; ++i) {
        zuRealReadTrack* track = nullptr;
        if (zuRealReadTrackOpen(&track, s.file, int32_t(i)) != ERR_NONE || track == nullptr) continue;
        TrackInfoRecord info{};
        if (zuRealReadTrackInfo(s.file, track, &info) != ERR_NONE) {
            zuRealReadTrackSetParameter(s.file, track, PARAM_DISABLE_TRACK, 0);
            continue;
        }
        const bool video = info.trackType == ZUREALREAD_TRACK_VIDEO;
        Stream& stream = s.streams[s.streamCount];
        if (!DescribeTrack(track, video, stream.format) || stream.format.caps == nullptr) {
            GST_ELEMENT_WARNING(demux, STREAM, CODEC_NOT_FOUND,
                                ("The %s track of %s (codec %s) is not supported; it is skipped.",
                                 video ? "video" : "audio", s.location.c_str(),
                                 zurealread_client::FourCCText(stream.format.fourCC).c_str()),
                                (nullptr));
            stream.format.Clear();
            // Never read: without this the scanner would stop once the
            // unread queue spans its limit.
            zuRealReadTrackSetParameter(s.file, track, PARAM_DISABLE_TRACK, 0);
            continue;
        }
        stream.track = track;
        if (!video) zuRealReadTrackGetParameter(s.file, track, PARAM_BYTE_RATE, &stream.byteRate);
        // Video samples come in decoding order; each buffer carries the
        // frame's decoding time (its stamp) and its presentation time.
        if (video) zuRealReadTrackSetParameter(s.file, track, PARAM_PRESENTATION_TIMES, 1);
        stream.pad = MakeSourcePad(demux, video, video ? videoCount++ : audioCount++);
        ++s.streamCount;
    }
    if (s.streamCount == 0) {
        GST_ELEMENT_ERROR(demux, STREAM, CODEC_NOT_FOUND,
                          ("%s holds no track this element can pass on.", s.location.c_str()), (nullptr));
        return false;
    }
    gst_element_no_more_pads(GST_ELEMENT(demux));
    s.pull = zurealread_client::PullLoop(s.file, zurealread_client::PullBy::Index);
    for (int i = 0; i < s.streamCount; ++i) s.pull.Add(s.streams[i].track, s.streams[i].format.video);
    for (int i = 0; i < s.streamCount; ++i) {
        if (!s.streams[i].format.video) s.streams[i].stampsAlike = StampsAlike(demux, s.streams[i]);
    }
    if (s.push != nullptr) s.push->ResetTracks(s.streamCount);
    s.opened = true;
    return true;
}

// ---- pads ---------------------------------------------------------------------

gboolean SourceQuery(GstPad* pad, GstObject* parent, GstQuery* query);
gboolean SourceEvent(GstPad* pad, GstObject* parent, GstEvent* event);

// A source pad with its sticky events in the order downstream expects them:
// stream-start, caps, segment, then tags; then it is added to the element.
GstPad* MakeSourcePad(ZuRmDemux* demux, bool video, int number) {
    DemuxState& s = State(demux);
    const Stream& stream = s.streams[s.streamCount];
    gchar* name = g_strdup_printf(video ? "video_%d" : "audio_%d", number);
    GstPad* pad = gst_pad_new_from_static_template(video ? &videoTemplate : &audioTemplate, name);
    g_free(name);
    gst_pad_set_query_function(pad, SourceQuery);
    gst_pad_set_event_function(pad, SourceEvent);
    gst_pad_use_fixed_caps(pad);
    gst_pad_set_active(pad, TRUE);

    gchar* streamId = gst_pad_create_stream_id_printf(pad, GST_ELEMENT(demux), "%s", video ? "video" : "audio");
    GstEvent* start = gst_event_new_stream_start(streamId);
    g_free(streamId);
    // One group for the file's streams, so that a player treats them as one
    // presentation.
    if (s.groupId == GST_GROUP_ID_INVALID) s.groupId = gst_util_group_id_next();
    gst_event_set_group_id(start, s.groupId);
    gst_pad_push_event(pad, start);
    gst_pad_push_event(pad, gst_event_new_caps(stream.format.caps));
    gst_pad_push_event(pad, gst_event_new_segment(&s.segment));
    if (s.tags != nullptr) gst_pad_push_event(pad, gst_event_new_tag(gst_tag_list_copy(s.tags)));
    // The stream's own tags: its codec, and its average bit rate as the
    // stream's header states it (for audio without one, the audio header's
    // byte rate).
    GstTagList* own = gst_tag_list_new_empty();
    gst_tag_list_set_scope(own, GST_TAG_SCOPE_STREAM);
    if (stream.format.codecName != nullptr) {
        gst_tag_list_add(own, GST_TAG_MERGE_REPLACE, video ? GST_TAG_VIDEO_CODEC : GST_TAG_AUDIO_CODEC,
                         stream.format.codecName, nullptr);
    }
    uint32_t bitRate = 0;
    if (zuRealReadTrackGetParameter(s.file, stream.track, PARAM_BIT_RATE, &bitRate) != ERR_NONE) bitRate = 0;
    if (bitRate == 0 && !video && stream.byteRate <= UINT32_MAX / 8) bitRate = stream.byteRate * 8;
    if (bitRate != 0) gst_tag_list_add(own, GST_TAG_MERGE_REPLACE, GST_TAG_BITRATE, guint(bitRate), nullptr);
    if (gst_tag_list_is_empty(own)) {
        gst_tag_list_unref(own);
    } else {
        gst_pad_push_event(pad, gst_event_new_tag(own));
    }
    gst_element_add_pad(GST_ELEMENT(demux), pad);
    gst_flow_combiner_add_pad(s.combiner, pad);
    return pad;
}

void RemoveSourcePads(ZuRmDemux* demux) {
    DemuxState& s = State(demux);
    gst_flow_combiner_clear(s.combiner);
    for (int i = 0; i < s.streamCount; ++i) {
        Stream& stream = s.streams[i];
        if (stream.pad != nullptr) gst_element_remove_pad(GST_ELEMENT(demux), stream.pad);
        stream.pad = nullptr;
        stream.track = nullptr;
        stream.format.Clear();
        stream.ended = false;
        stream.discont = true;
    }
    s.streamCount = 0;
    s.pull = zurealread_client::PullLoop(nullptr, zurealread_client::PullBy::Index);
}

void PushEventToAll(ZuRmDemux* demux, GstEvent* event) {
    DemuxState& s = State(demux);
    for (int i = 0; i < s.streamCount; ++i) {
        if (s.streams[i].pad != nullptr) gst_pad_push_event(s.streams[i].pad, gst_event_ref(event));
    }
    gst_event_unref(event);
}

// ---- the streaming task -----------------------------------------------------

int Slot(const DemuxState& s, const Stream& stream) { return int(&stream - s.streams); }

void ReadError(ZuRmDemux* demux, int slot, uint32_t code) {
    DemuxState& s = State(demux);
    GST_ELEMENT_ERROR(demux, STREAM, DEMUX,
                      ("Cannot read %s sample %u of %s.", s.streams[slot].format.video ? "video" : "audio",
                       s.pull[slot].next, s.location.c_str()),
                      ("zurealread answered %s (0x%08x)", CodeName(code), code));
}

// The sample whose size the pull found on `slot`, fetched into `bytes`;
// the library's answer (ERR_RETRY moved nothing, so the fetch can simply be
// made again).
uint32_t FetchSample(ZuRmDemux* demux, int slot, std::vector<uint8_t>& bytes, SampleRecord& got) {
    DemuxState& s = State(demux);
    if (s.push != nullptr) s.push->SetReadingTrack(slot);
    const uint32_t code = s.pull.Fetch(slot, &bytes, &got);
    if (s.push != nullptr) s.push->SetReadingTrack(-1);
    return code;
}

// A file whose header gave no duration has one once every track has
// ended: where its audio ended. (A seek may have skipped part, so only a
// play from the start counts.) Before the last EOS leaves, so that
// whoever that EOS reaches finds the duration.
void NoteEndOfData(ZuRmDemux* demux) {
    DemuxState& s = State(demux);
    if (GST_CLOCK_TIME_IS_VALID(s.duration) && !s.durationFromData) return;
    GstClockTime end = 0;
    for (int i = 0; i < s.streamCount; ++i) {
        const Stream& st = s.streams[i];
        if (!st.ended) return;
        if (!st.format.video) end = std::max(end, st.stampTime + st.sinceStamp);
    }
    if (end > 0 && s.segment.start == 0 && end != s.duration) {
        s.duration = end;
        s.durationFromData = true;
        gst_element_post_message(GST_ELEMENT(demux), gst_message_new_duration_changed(GST_OBJECT(demux)));
    }
}

void EndStream(ZuRmDemux* demux, Stream& stream) {
    DemuxState& s = State(demux);
    if (stream.ended) return;
    stream.ended = true;
    NoteEndOfData(demux);
    if (s.push != nullptr) s.push->ReleaseTrack(Slot(s, stream));
    // A segment seek's end is SEGMENT_DONE, once every track has ended
    // (PauseTask), not EOS: the application seeks on from there.
    if ((s.segment.flags & GST_SEGMENT_FLAG_SEGMENT) == 0) {
        GstEvent* eos = gst_event_new_eos();
        if (s.segmentSeqnum != GST_SEQNUM_INVALID) gst_event_set_seqnum(eos, s.segmentSeqnum);
        gst_pad_push_event(stream.pad, eos);
    }
    gst_flow_combiner_update_pad_flow(s.combiner, stream.pad, GST_FLOW_EOS);
}

// The time an audio sample stamped `ms` starts at. Audio whose packets are
// stamped alike (ffmpeg writes RealAudio 14.4 with every stamp 0) would
// leave every buffer at one time and play through at once: a sample with
// the same stamp as the one before starts where that one ended, counted
// from the last distinct stamp with the header's byte rate. After a seek
// such audio begins with the packet written just before the landing, whose
// stamp says nothing of it: a first stamp more than a second before the
// landing starts at the landing.
GstClockTime AudioStart(const DemuxState& s, const Stream& stream, uint32_t ms) {
    if (stream.stamped && ms == stream.stampMs) return stream.stampTime + stream.sinceStamp;
    const GstClockTime stamp = GstClockTime(ms) * GST_MSECOND;
    if (!stream.stamped && (stream.stampsAlike || stamp + GST_SECOND < s.landing)) return std::max(stamp, s.landing);
    return stamp;
}

// Whether the first queued samples of an audio track, as far as they are
// scanned, share one stamp for more than a second of audio. Sizes only:
// nothing is consumed.
bool StampsAlike(ZuRmDemux* demux, const Stream& stream) {
    DemuxState& s = State(demux);
    SampleRecord first = {nullptr, 0, 0, 0, 0};
    if (stream.byteRate == 0 || zuRealReadTrackGetSampleByIndex(s.file, stream.track, &first) != ERR_NONE) return false;
    guint64 bytes = 0;
    for (uint32_t i = 1;; ++i) {
        SampleRecord query = {nullptr, 0, 0, 0, i};
        if (zuRealReadTrackGetSampleByIndex(s.file, stream.track, &query) != ERR_NONE ||
            query.timestamp != first.timestamp) {
            return false;
        }
        bytes += query.size > sizeof(AudioSampleHeader) ? query.size - sizeof(AudioSampleHeader) : 0;
        if (stream.AudioDuration(bytes) > GST_SECOND) return true;
    }
}

// The next sample of `stream`, stamped `ms`, starts at `start` and lasts
// `duration`.
void AdvanceAudioClock(Stream& stream, uint32_t ms, GstClockTime start, GstClockTime duration) {
    if (!stream.stamped || ms != stream.stampMs) {
        stream.stamped = true;
        stream.stampMs = ms;
        stream.stampTime = start;
        stream.sinceStamp = 0;
    }
    if (GST_CLOCK_TIME_IS_VALID(duration)) stream.sinceStamp += duration;
    if (stream.sinceStamp > GST_SECOND) stream.stampsAlike = true;
}

GstClockTime SampleTime(const DemuxState& s, const Stream& stream, uint32_t ms) {
    return stream.format.video ? GstClockTime(ms) * GST_MSECOND : AudioStart(s, stream, ms);
}

// Samples an audio-only file without a duration plays before the element
// estimates one from them.
constexpr guint64 kEstimateSamples = 64;

// An audio-only file whose header gives no duration: the first samples
// show how many of the file's bytes are audio (the rest is packet
// headers), and so how long the rest of the file plays at the header's
// byte rate. Posted once; the end of the play then gives the exact one.
void EstimateDuration(ZuRmDemux* demux, Stream& stream, gsize bytes) {
    DemuxState& s = State(demux);
    if (s.streamCount != 1 || stream.durationEstimated || GST_CLOCK_TIME_IS_VALID(s.duration) ||
        s.segment.start != 0 || stream.byteRate == 0) {
        return;
    }
    const guint64 readStart = s.source->LastReaderReadStart();
    const guint64 readEnd = s.source->LastReaderReadEnd();
    if (stream.firstOffset == G_MAXUINT64) stream.firstOffset = readStart;
    stream.payloadBytes += bytes;
    if (s.pull[Slot(s, stream)].next < kEstimateSamples || readEnd <= stream.firstOffset) return;
    stream.durationEstimated = true;
    const guint64 size = s.source->Size();
    if (size == UINT32_MAX || size <= readEnd) return;  // an unknown size says nothing
    const guint64 rest = gst_util_uint64_scale(size - readEnd, stream.payloadBytes, readEnd - stream.firstOffset);
    s.duration = stream.stampTime + stream.sinceStamp + stream.AudioDuration(rest);
    s.durationFromData = true;
    GST_DEBUG_OBJECT(demux, "no duration in the header; %" GST_TIME_FORMAT " from the data",
                     GST_TIME_ARGS(s.duration));
    gst_element_post_message(GST_ELEMENT(demux), gst_message_new_duration_changed(GST_OBJECT(demux)));
}

// How far in time one push may run: the samples of both tracks from the
// earliest on up to this span, or kBatchBuffers of them, go out as one
// buffer list per track. Each push into a queue wakes the thread behind
// it, and one per sample cost more than the demuxing; the tracks stay
// interleaved to within the span.
constexpr GstClockTime kBatchSpan = 200 * GST_MSECOND;
constexpr guint kBatchBuffers = 64;

// The samples of one push, a list per track slot.
struct Batch {
    GstBufferList* lists[2] = {nullptr, nullptr};
    GstClockTime first[2] = {0, 0};
    guint buffers = 0;

    void Add(int slot, GstBuffer* buffer) {
        if (lists[slot] == nullptr) {
            lists[slot] = gst_buffer_list_new_sized(kBatchBuffers);
            first[slot] = GST_BUFFER_DTS_OR_PTS(buffer);  // video in decoding order
        }
        gst_buffer_list_add(lists[slot], buffer);
        ++buffers;
    }
};

// One look of the pull at every track that goes on, ordered by the times
// their buffers get (audio stamped alike plays on from its last stamp).
zurealread_client::PullChoice Look(DemuxState& s) {
    return s.pull.Choose(
        [&s](int slot, const SampleRecord& r) { return SampleTime(s, s.streams[slot], r.timestamp); });
}

// Ends the streams of the pull's slots in `slots` (a bit each).
void EndStreams(ZuRmDemux* demux, uint32_t slots) {
    DemuxState& s = State(demux);
    for (int i = 0; i < s.streamCount; ++i) {
        if ((slots & (1u << i)) != 0) EndStream(demux, s.streams[i]);
    }
}

// Makes the buffers of a fetched sample and adds them to the batch. A
// sample past the segment's stop marks its track pastStop instead.
void AddSample(ZuRmDemux* demux, Stream& stream, const std::vector<uint8_t>& bytes, const SampleRecord& got,
               Batch& batch) {
    DemuxState& s = State(demux);
    const int slot = Slot(s, stream);
    // The pull has moved the stream past this sample.
    const uint32_t index = s.pull[slot].next - 1;
    const GstClockTime ts = SampleTime(s, stream, got.timestamp);
    // A segment with a stop ends each track at its first sample past it.
    if (GST_CLOCK_TIME_IS_VALID(s.segment.stop) && ts > s.segment.stop) {
        stream.pastStop = true;
        s.pull[slot].held = true;
        return;
    }
    // The pull's buffer only grows: the sample is its first bytes.
    GstBuffer* buffer = BufferFromSample(stream.format, bytes.data(), got.size & ~ZUREALREAD_KEY_FRAME_BIT);
    if (buffer == nullptr) {
        GST_WARNING_OBJECT(demux, "%s sample %u does not hold together; skipped",
                           stream.format.video ? "video" : "audio", index);
        return;
    }
    GST_BUFFER_PTS(buffer) = ts;
    GstClockTime audioDuration = GST_CLOCK_TIME_NONE;
    if (stream.format.video) {
        // RealVideo is delivered in decoding order: the stamp is the
        // decoding time, and a B-frame is shown before it.
        VideoSampleHeader header;
        std::memcpy(&header, bytes.data(), sizeof header);  // BufferFromSample checked the size
        GST_BUFFER_DTS(buffer) = ts;
        GST_BUFFER_PTS(buffer) = GstClockTime(header.presentationTime) * GST_MSECOND;
        GST_BUFFER_DURATION(buffer) = stream.format.frameDuration;
        if ((got.size & ZUREALREAD_KEY_FRAME_BIT) == 0) {
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        }
    } else {
        audioDuration = stream.AudioDuration(gst_buffer_get_size(buffer));
        GST_BUFFER_DURATION(buffer) = audioDuration;
        AdvanceAudioClock(stream, got.timestamp, ts, audioDuration);
        EstimateDuration(demux, stream, gst_buffer_get_size(buffer));
    }
    if (stream.discont) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        stream.discont = false;
    }
    if (ts > s.position) s.position = ts;
    GST_LOG_OBJECT(demux, "%s sample %u at %" GST_TIME_FORMAT, stream.format.video ? "video" : "audio", index,
                   GST_TIME_ARGS(ts));
    // One buffer per decoder unit: a decoder handed several at once may
    // decode them differently.
    GstBufferList* units = SplitIntoUnits(stream.format, buffer);
    if (units == nullptr) {
        batch.Add(slot, buffer);
        return;
    }
    // Each unit its own time and duration, the sample's split evenly.
    const guint n = gst_buffer_list_length(units);
    for (guint i = 0; i < n; ++i) {
        GstBuffer* unit = gst_buffer_ref(gst_buffer_list_get(units, i));
        if (GST_CLOCK_TIME_IS_VALID(audioDuration)) {
            unit = gst_buffer_make_writable(unit);
            GST_BUFFER_PTS(unit) = ts + gst_util_uint64_scale(audioDuration, i, n);
            GST_BUFFER_DURATION(unit) =
                gst_util_uint64_scale(audioDuration, i + 1, n) - gst_util_uint64_scale(audioDuration, i, n);
        }
        batch.Add(slot, unit);
    }
    gst_buffer_list_unref(units);
}

// Pushes a batch, the list that starts earlier first, and ends the tracks
// that went past the stop.
GstFlowReturn PushBatch(ZuRmDemux* demux, Batch& batch) {
    DemuxState& s = State(demux);
    GstFlowReturn flow = GST_FLOW_OK;
    const int earlier = batch.lists[1] != nullptr && (batch.lists[0] == nullptr || batch.first[1] < batch.first[0]);
    for (int k = 0; k < 2; ++k) {
        const int slot = k == 0 ? earlier : 1 - earlier;
        if (batch.lists[slot] == nullptr) continue;
        Stream& stream = s.streams[slot];
        const GstFlowReturn pushed = gst_pad_push_list(stream.pad, batch.lists[slot]);
        batch.lists[slot] = nullptr;
        flow = gst_flow_combiner_update_pad_flow(s.combiner, stream.pad, pushed);
        if (flow != GST_FLOW_OK) break;
    }
    for (int slot = 0; slot < 2; ++slot) {
        if (batch.lists[slot] != nullptr) gst_buffer_list_unref(batch.lists[slot]);
        batch.lists[slot] = nullptr;
    }
    for (int i = 0; i < s.streamCount; ++i) {
        if (!s.streams[i].pastStop) continue;
        s.streams[i].pastStop = false;
        EndStream(demux, s.streams[i]);
    }
    return flow;
}

// Pushes the next samples: the earliest of those the library has scanned,
// and with it what follows within kBatchSpan; only when no track has a
// sample does it wait (the pull of common/pull_loop.h says why waiting for
// one track while another has samples ready could wait for ever).
// GST_FLOW_OK with nothing pushed while the library asks to wait;
// GST_FLOW_EOS once every track has ended.
GstFlowReturn PushNext(ZuRmDemux* demux) {
    using zurealread_client::PullChoice;
    DemuxState& s = State(demux);
    std::vector<uint8_t>& bytes = s.sampleBytes;
    SampleRecord got{};
    const gint64 sliceStart = g_get_monotonic_time();
    int slot = -1;
    for (;;) {
        const PullChoice c = Look(s);
        if (c.kind == PullChoice::Kind::Failed) {
            ReadError(demux, c.slot, c.code);
            return GST_FLOW_ERROR;
        }
        EndStreams(demux, c.endedNow);
        if (c.kind == PullChoice::Kind::Ended) return GST_FLOW_EOS;
        // Every track waits for the scan: in push mode the scanners must not
        // be held back to save memory now.
        if (s.push != nullptr) s.push->SetStarved(c.kind == PullChoice::Kind::Waiting);
        if (c.kind == PullChoice::Kind::Ready) {
            const uint32_t code = FetchSample(demux, c.slot, bytes, got);
            if (code == ERR_NONE) {
                slot = c.slot;
                break;
            }
            if (code == ERR_END_OF_STREAM) {
                EndStream(demux, s.streams[c.slot]);
                return GST_FLOW_OK;
            }
            if (code != ERR_RETRY) {
                ReadError(demux, c.slot, code);
                return GST_FLOW_ERROR;
            }
        }
        // Nothing scanned yet, or a read asked to be repeated.
        const gint64 now = g_get_monotonic_time();
        if (s.stalledSinceUs == 0) s.stalledSinceUs = now;
        if (now - s.stalledSinceUs > kStallLimitUs) {
            GST_ELEMENT_ERROR(demux, STREAM, DEMUX,
                              ("Reading %s stalled: %s sample %u stayed unavailable for %d s.",
                               s.location.c_str(), s.streams[c.slot].format.video ? "video" : "audio",
                               s.pull[c.slot].next, int(kStallLimitUs / G_USEC_PER_SEC)),
                              ("zurealread kept answering ERR_RETRY"));
            return GST_FLOW_ERROR;
        }
        if (s.interrupt.load(std::memory_order_relaxed) || now - sliceStart > kRetrySliceUs) {
            return GST_FLOW_OK;
        }
        g_usleep(kRetrySleepUs);
    }
    s.stalledSinceUs = 0;
    Batch batch;
    AddSample(demux, s.streams[slot], bytes, got, batch);
    const GstClockTime until = SampleTime(s, s.streams[slot], got.timestamp) + kBatchSpan;
    // Tracks that end while the batch is gathered get their EOS after it.
    uint32_t ended = 0;
    while (batch.buffers < kBatchBuffers && !s.interrupt.load(std::memory_order_relaxed)) {
        const PullChoice c = Look(s);
        if (c.kind == PullChoice::Kind::Failed) {
            ReadError(demux, c.slot, c.code);
            PushBatch(demux, batch);
            return GST_FLOW_ERROR;
        }
        ended |= c.endedNow;
        if (c.endedNow != 0 || c.kind != PullChoice::Kind::Ready) break;
        const Stream& next = s.streams[c.slot];
        if (SampleTime(s, next, s.pull[c.slot].query.timestamp) > until) break;
        const uint32_t code = FetchSample(demux, c.slot, bytes, got);
        if (code == ERR_END_OF_STREAM) ended |= 1u << c.slot;
        if (code != ERR_NONE && code != ERR_RETRY && code != ERR_END_OF_STREAM) {
            ReadError(demux, c.slot, code);
            PushBatch(demux, batch);
            return GST_FLOW_ERROR;
        }
        if (code != ERR_NONE) break;
        AddSample(demux, s.streams[c.slot], bytes, got, batch);
    }
    const GstFlowReturn flow = PushBatch(demux, batch);
    if (flow == GST_FLOW_OK) EndStreams(demux, ended);
    return flow;
}

void PauseTask(ZuRmDemux* demux, GstFlowReturn reason) {
    DemuxState& s = State(demux);
    GST_DEBUG_OBJECT(demux, "pausing the task: %s", gst_flow_get_name(reason));
    gst_task_pause(s.task);
    if (reason == GST_FLOW_EOS) {
        for (int i = 0; i < s.streamCount; ++i) EndStream(demux, s.streams[i]);
        if ((s.segment.flags & GST_SEGMENT_FLAG_SEGMENT) != 0) {
            const gint64 end = gint64(GST_CLOCK_TIME_IS_VALID(s.segment.stop) ? s.segment.stop
                                      : GST_CLOCK_TIME_IS_VALID(s.duration) ? s.duration
                                                                             : s.position);
            GstMessage* done = gst_message_new_segment_done(GST_OBJECT(demux), GST_FORMAT_TIME, end);
            GstEvent* event = gst_event_new_segment_done(GST_FORMAT_TIME, end);
            if (s.segmentSeqnum != GST_SEQNUM_INVALID) {
                gst_message_set_seqnum(done, s.segmentSeqnum);
                gst_event_set_seqnum(event, s.segmentSeqnum);
            }
            gst_element_post_message(GST_ELEMENT(demux), done);
            PushEventToAll(demux, event);
        }
    } else if (reason == GST_FLOW_NOT_LINKED || reason < GST_FLOW_EOS) {
        // A fatal flow: say so, and still end every pad so that sinks stop.
        if (reason != GST_FLOW_ERROR) GST_ELEMENT_FLOW_ERROR(demux, reason);
        for (int i = 0; i < s.streamCount; ++i) EndStream(demux, s.streams[i]);
    }
}

void Loop(gpointer data) {
    auto* demux = static_cast<ZuRmDemux*>(data);
    DemuxState& s = State(demux);
    if (!s.opened) {
        if (s.openFailed || !OpenFile(demux)) {
            s.openFailed = true;
            gst_task_pause(s.task);
            return;
        }
    }
    if (s.segmentPending) {
        GstEvent* segment = gst_event_new_segment(&s.segment);
        if (s.segmentSeqnum != GST_SEQNUM_INVALID) gst_event_set_seqnum(segment, s.segmentSeqnum);
        PushEventToAll(demux, segment);
        s.segmentPending = false;
        if (s.endAfterSegment) {
            s.endAfterSegment = false;
            PauseTask(demux, GST_FLOW_EOS);
            return;
        }
    }
    const GstFlowReturn flow = PushNext(demux);
    if (flow != GST_FLOW_OK) PauseTask(demux, flow);
}

// ---- seeking ------------------------------------------------------------------

// The time of sample 0 of a track right after a seek; false when the track
// has nothing left there.
bool FirstSampleTime(ZuRmDemux* demux, Stream& stream, GstClockTime* time) {
    DemuxState& s = State(demux);
    const gint64 start = g_get_monotonic_time();
    for (;;) {
        SampleRecord query = {nullptr, 0, 0, 0, 0};
        const uint32_t code = zuRealReadTrackGetSampleByIndex(s.file, stream.track, &query);
        if (code == ERR_NONE) {
            *time = GstClockTime(query.timestamp) * GST_MSECOND;
            return true;
        }
        if (code != ERR_RETRY || g_get_monotonic_time() - start > kStallLimitUs) return false;
        g_usleep(kRetrySleepUs);
    }
}

// The time of the first key frame after sample 0 of the video track (right
// after a seek); false when there is none.
bool NextKeyFrameTime(ZuRmDemux* demux, Stream& video, GstClockTime* time) {
    DemuxState& s = State(demux);
    const gint64 start = g_get_monotonic_time();
    for (;;) {
        const int32_t index = zuRealReadTrackGetNextKeyFrame(s.file, video.track, 0, 1);
        if (index >= 0) {
            SampleRecord query = {nullptr, 0, 0, 0, uint32_t(index)};
            const uint32_t code = zuRealReadTrackGetSampleByIndex(s.file, video.track, &query);
            if (code == ERR_NONE) {
                *time = GstClockTime(query.timestamp) * GST_MSECOND;
                return true;
            }
            if (code != ERR_RETRY) return false;
        } else if (index != -2) {
            return false;
        }
        if (g_get_monotonic_time() - start > kStallLimitUs) return false;
        g_usleep(kRetrySleepUs);
    }
}

// Repositions the library at `target` and every track at its sample 0.
uint32_t SeekLibrary(ZuRmDemux* demux, GstClockTime target) {
    DemuxState& s = State(demux);
    // Before the library's seek reads: what the tracks read before no
    // longer holds the scanners back (push mode).
    if (s.push != nullptr) s.push->ResetTracks(s.streamCount);
    const int64_t ticks = int64_t(target / kNsPerTick);
    const uint32_t code = zuRealReadFileSetParameter(s.file, PARAM_SEEK_POSITION, reinterpret_cast<uintptr_t>(&ticks));
    GST_DEBUG_OBJECT(demux, "seek to %" GST_TIME_FORMAT ": %s", GST_TIME_ARGS(target), CodeName(code));
    s.pull.Restart();
    for (int i = 0; i < s.streamCount; ++i) {
        s.streams[i].ended = false;
        s.streams[i].pastStop = false;
        s.streams[i].discont = true;
        s.streams[i].ResetClock();
    }
    return code;
}

// A seek in time, forwards at any rate. The library repositions the whole
// file: afterwards each track is read again from index 0, the video track
// starting at the last key frame at or before the target and the audio
// track at the sample playing at that frame's time.
//  - KEY_UNIT: the new segment starts at the key frame the seek lands on,
//    so that nothing before it is clipped: the one at or before the target
//    (SNAP_BEFORE, the default), the first one after it (SNAP_AFTER), or
//    the nearer of the two (SNAP_NEAREST). Landing after the target takes
//    a second seek of the library, to that key frame.
//  - otherwise (ACCURATE, or no flag): decoding starts at the key frame at
//    or before the target, and the segment at the target itself, so that
//    downstream clips what comes before it.
//  - FLUSH: downstream drops what it holds and running time starts again.
//    Without it the new segment's base is the running time reached so far,
//    so that playback goes on from there without a jump.
//  - SEGMENT: the segment ends in SEGMENT_DONE instead of EOS.
// Reverse playback is refused: the library reads forwards only.
gboolean HandleSeek(ZuRmDemux* demux, GstEvent* event) {
    DemuxState& s = State(demux);
    gdouble rate = 1.0;
    GstFormat format = GST_FORMAT_UNDEFINED;
    GstSeekFlags flags = GST_SEEK_FLAG_NONE;
    GstSeekType startType = GST_SEEK_TYPE_NONE;
    GstSeekType stopType = GST_SEEK_TYPE_NONE;
    gint64 start = 0;
    gint64 stop = 0;
    gst_event_parse_seek(event, &rate, &format, &flags, &startType, &start, &stopType, &stop);
    if (format != GST_FORMAT_TIME) {
        GST_DEBUG_OBJECT(demux, "only seeks in time are supported");
        return FALSE;
    }
    if (rate < 0.0) {
        GST_ELEMENT_WARNING(demux, STREAM, NOT_IMPLEMENTED,
                            ("Reverse playback of %s is not supported.", s.location.c_str()),
                            ("zurmdemux reads RealMedia files forwards only; the seek at rate %g is refused", rate));
        return FALSE;
    }
    if (!s.opened) return FALSE;
    if (s.push != nullptr && !s.push->Seekable()) {
        GST_DEBUG_OBJECT(demux, "upstream pushes the file in order and cannot seek in bytes");
        return FALSE;
    }
    const guint32 seqnum = gst_event_get_seqnum(event);
    // A pipeline sends its seek to every sink, and each passes it upstream:
    // the same seek reaches each source pad. Do it once.
    if (seqnum == s.lastSeekSeqnum) return TRUE;
    s.lastSeekSeqnum = seqnum;
    const bool flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;

    s.interrupt.store(true, std::memory_order_relaxed);
    if (flush) {
        GstEvent* flushStart = gst_event_new_flush_start();
        gst_event_set_seqnum(flushStart, seqnum);
        PushEventToAll(demux, flushStart);
    }
    gst_task_pause(s.task);
    g_rec_mutex_lock(&s.taskLock);
    s.interrupt.store(false, std::memory_order_relaxed);

    GstSegment segment = s.segment;
    // The segment's position is where playback has got to: a seek without
    // FLUSH gives the new segment the running time of that place as base.
    segment.position = s.position;
    gboolean update = FALSE;
    gst_segment_do_seek(&segment, rate, format, flags, startType, start, stopType, stop, &update);
    const GstClockTime target = segment.position;
    uint32_t code = SeekLibrary(demux, target);
    // The key frame landed on: the video track's first sample, or the audio
    // track's when there is no video.
    Stream* lead = nullptr;
    for (int i = 0; i < s.streamCount; ++i) {
        if (lead == nullptr || s.streams[i].format.video) lead = &s.streams[i];
    }
    GstClockTime landing = target;
    GstClockTime first = 0;
    if (code == ERR_NONE && lead != nullptr && FirstSampleTime(demux, *lead, &first)) {
        // Audio without video lands at the target itself; its first stamp
        // says so unless the audio is stamped alike (see AudioStart).
        landing = lead->format.video || first + GST_SECOND >= target ? first : target;
    }
    s.landing = landing;
    if (code == ERR_NONE && (flags & GST_SEEK_FLAG_KEY_UNIT) != 0 && lead != nullptr) {
        const bool before = (flags & GST_SEEK_FLAG_SNAP_BEFORE) != 0;
        const bool after = (flags & GST_SEEK_FLAG_SNAP_AFTER) != 0;
        GstClockTime next = 0;
        if (after && lead->format.video && landing < target && NextKeyFrameTime(demux, *lead, &next) &&
            (!before || next - target < target - landing)) {
            code = SeekLibrary(demux, next);
            if (code != ERR_NONE || !FirstSampleTime(demux, *lead, &landing)) landing = next;
            s.landing = landing;
        }
        segment.start = landing;
        segment.time = landing;
        segment.position = landing;
    }
    s.position = segment.position;
    if (flush) {
        GstEvent* flushStop = gst_event_new_flush_stop(TRUE);
        gst_event_set_seqnum(flushStop, seqnum);
        PushEventToAll(demux, flushStop);
    }
    gst_flow_combiner_reset(s.combiner);
    s.segment = segment;
    s.segmentPending = true;
    s.segmentSeqnum = seqnum;
    s.stalledSinceUs = 0;
    // A failed seek leaves nothing to read: every track ends after the new
    // segment, which is what a seek past the end gives too.
    s.endAfterSegment = code != ERR_NONE;
    gst_task_start(s.task);
    g_rec_mutex_unlock(&s.taskLock);
    return TRUE;
}

gboolean SourceEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
    auto* demux = ZU_RM_DEMUX(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        const gboolean done = HandleSeek(demux, event);
        gst_event_unref(event);
        return done;
    }
    return gst_pad_event_default(pad, parent, event);
}

gboolean SourceQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
    auto* demux = ZU_RM_DEMUX(parent);
    DemuxState& s = State(demux);
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_DURATION: {
            GstFormat format = GST_FORMAT_UNDEFINED;
            gst_query_parse_duration(query, &format, nullptr);
            if (format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(s.duration)) return FALSE;
            gst_query_set_duration(query, GST_FORMAT_TIME, gint64(s.duration));
            return TRUE;
        }
        case GST_QUERY_POSITION: {
            GstFormat format = GST_FORMAT_UNDEFINED;
            gst_query_parse_position(query, &format, nullptr);
            if (format != GST_FORMAT_TIME) return FALSE;
            gst_query_set_position(query, GST_FORMAT_TIME, gint64(s.position));
            return TRUE;
        }
        case GST_QUERY_SEEKING: {
            GstFormat format = GST_FORMAT_UNDEFINED;
            gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
            if (format != GST_FORMAT_TIME) return FALSE;
            const bool seekable = s.opened && (s.push == nullptr || s.push->Seekable());
            gst_query_set_seeking(query, GST_FORMAT_TIME, seekable, 0,
                                  GST_CLOCK_TIME_IS_VALID(s.duration) ? gint64(s.duration) : -1);
            return TRUE;
        }
        default:
            return gst_pad_query_default(pad, parent, query);
    }
}

// ---- the sink pad -----------------------------------------------------------

// Pull mode where upstream offers it with seeking (a file, a download
// buffer): the library then reads at random, as on a local file. Push mode
// otherwise: what upstream pushes feeds a PushSource, see
// push_file_operations.h.
gboolean SinkActivate(GstPad* pad, GstObject* /*parent*/) {
    GstQuery* query = gst_query_new_scheduling();
    gboolean pull = FALSE;
    if (gst_pad_peer_query(pad, query)) {
        pull = gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL,
                                                        GST_SCHEDULING_FLAG_SEEKABLE);
    }
    gst_query_unref(query);
    return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

gboolean SinkActivateMode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active) {
    auto* demux = ZU_RM_DEMUX(parent);
    DemuxState& s = State(demux);
    if (mode != GST_PAD_MODE_PULL && mode != GST_PAD_MODE_PUSH) return TRUE;
    if (active) {
        s.stopping.store(false, std::memory_order_relaxed);
        if (mode == GST_PAD_MODE_PUSH) {
            auto* push = new PushSource(pad, &s.stopping);
            s.source.reset(push);
            s.push = push;
        }
        return gst_task_start(s.task);
    }
    s.stopping.store(true, std::memory_order_relaxed);
    s.interrupt.store(true, std::memory_order_relaxed);
    if (s.push != nullptr) s.push->Wake();
    // The task may pause itself (at the end of the data) at any time while
    // it runs, which would turn a stop back into a pause and leave the join
    // waiting for ever. So pause it, wait for it to stand still (it holds
    // taskLock while it runs), and stop it while it cannot run.
    gst_task_pause(s.task);
    g_rec_mutex_lock(&s.taskLock);
    gst_task_stop(s.task);
    g_rec_mutex_unlock(&s.taskLock);
    const gboolean stopped = gst_task_join(s.task);
    s.interrupt.store(false, std::memory_order_relaxed);
    // The scanners read until the file is closed: close it while the pad is
    // still there to be read from.
    s.CloseFile();
    // A push that upstream's thread is still making ends now (stopping is
    // set); wait for it before the source goes.
    if (s.push != nullptr) {
        GST_PAD_STREAM_LOCK(pad);
        GST_PAD_STREAM_UNLOCK(pad);
    }
    s.ReleaseSource();
    return stopped;
}

GstFlowReturn SinkChain(GstPad* /*pad*/, GstObject* parent, GstBuffer* buffer) {
    DemuxState& s = State(ZU_RM_DEMUX(parent));
    if (s.push == nullptr) {
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    }
    return s.push->Push(buffer);
}

// In push mode upstream's events describe bytes: where they start, that
// they have ended, that a seek flushed them. They go to the source; the
// element makes its own for its source pads.
gboolean SinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
    DemuxState& s = State(ZU_RM_DEMUX(parent));
    PushSource* push = s.push;
    GST_LOG_OBJECT(pad, "event %" GST_PTR_FORMAT, static_cast<void*>(event));
    if (push != nullptr) {
        switch (GST_EVENT_TYPE(event)) {
            case GST_EVENT_SEGMENT: {
                const GstSegment* segment = nullptr;
                gst_event_parse_segment(event, &segment);
                if (segment->format == GST_FORMAT_BYTES) push->StartSegment(segment->start);
                break;
            }
            case GST_EVENT_EOS:
                push->EndOfStream();
                break;
            case GST_EVENT_FLUSH_START:
                push->FlushStart();
                break;
            case GST_EVENT_FLUSH_STOP:
                push->FlushStop();
                break;
            case GST_EVENT_CUSTOM_DOWNSTREAM_STICKY:
                if (gst_event_has_name(event, "http-headers")) push->NoteHttpHeaders(gst_event_get_structure(event));
                break;
            default:
                break;
        }
    }
    if (GST_EVENT_IS_SERIALIZED(event) || GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_START ||
        GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        gst_event_unref(event);
        return TRUE;
    }
    return gst_pad_event_default(pad, parent, event);
}

void ResetState(ZuRmDemux* demux) {
    DemuxState& s = State(demux);
    RemoveSourcePads(demux);
    s.CloseFile();
    gst_segment_init(&s.segment, GST_FORMAT_TIME);
    s.opened = false;
    s.openFailed = false;
    s.segmentPending = false;
    s.segmentSeqnum = GST_SEQNUM_INVALID;
    s.duration = GST_CLOCK_TIME_NONE;
    s.position = 0;
    s.stalledSinceUs = 0;
    s.landing = 0;
    s.durationFromData = false;
    s.groupId = GST_GROUP_ID_INVALID;
    s.lastSeekSeqnum = GST_SEQNUM_INVALID;
    s.endAfterSegment = false;
    s.location = "the input";
}

}  // namespace
}  // namespace zurmdemux

static GstStateChangeReturn zu_rm_demux_change_state(GstElement* element, GstStateChange transition) {
    const GstStateChangeReturn result = GST_ELEMENT_CLASS(zu_rm_demux_parent_class)->change_state(element, transition);
    if (result == GST_STATE_CHANGE_FAILURE) return result;
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) zurmdemux::ResetState(ZU_RM_DEMUX(element));
    return result;
}

static void zu_rm_demux_finalize(GObject* object) {
    auto* demux = ZU_RM_DEMUX(object);
    delete demux->state;
    demux->state = nullptr;
    G_OBJECT_CLASS(zu_rm_demux_parent_class)->finalize(object);
}

static void zu_rm_demux_class_init(ZuRmDemuxClass* klass) {
    GST_DEBUG_CATEGORY_INIT(zurmdemux_debug, "zurmdemux", 0, "RealMedia demuxer on zurealread");
    G_OBJECT_CLASS(klass)->finalize = zu_rm_demux_finalize;
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    element->change_state = zu_rm_demux_change_state;
    gst_element_class_add_static_pad_template(element, &zurmdemux::sinkTemplate);
    gst_element_class_add_static_pad_template(element, &zurmdemux::videoTemplate);
    gst_element_class_add_static_pad_template(element, &zurmdemux::audioTemplate);
    gst_element_class_set_static_metadata(
        element, "RealMedia demuxer (zurealread)", "Codec/Demuxer",
        "Demultiplexes RealMedia files (.rm, .rmvb) into RealVideo and RealAudio streams",
        "zurealread developers");
}

static void zu_rm_demux_init(ZuRmDemux* demux) {
    demux->state = new zurmdemux::DemuxState();
    demux->state->task = gst_task_new(zurmdemux::Loop, demux, nullptr);
    gst_task_set_lock(demux->state->task, &demux->state->taskLock);
    demux->sinkpad = gst_pad_new_from_static_template(&zurmdemux::sinkTemplate, "sink");
    gst_pad_set_activate_function(demux->sinkpad, zurmdemux::SinkActivate);
    gst_pad_set_activatemode_function(demux->sinkpad, zurmdemux::SinkActivateMode);
    gst_pad_set_chain_function(demux->sinkpad, zurmdemux::SinkChain);
    gst_pad_set_event_function(demux->sinkpad, zurmdemux::SinkEvent);
    gst_element_add_pad(GST_ELEMENT(demux), demux->sinkpad);
}
