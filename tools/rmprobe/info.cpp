/*
 * Reports what the library tells about an opened file, either as lines of text or as one JSON
 * object: duration, description texts, damage and a block for each track. RunInfo opens the
 * session, asks for the file-wide values, then walks the tracks, where HeaderChoiceInfo and
 * CodecHeaderInfo add their fields to the track's object. Text goes out as the values are read,
 * while JSON is gathered and printed once at the end. A value the library refuses does not end the
 * command; the output marks it as absent or leaves it out.
 */
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "common/codes.h"
#include "common/failure_text.h"
#include "common/fourcc.h"
#include "json_text.h"

namespace rmprobe {
namespace {

using zurealread_client::CodeText;
using zurealread_client::Counted;
using zurealread_client::FourCCText;

// A text of the file's content description (PARAM_TITLE and the
// others): its size first, then the bytes. False when the file has none.
bool FileText(zuRealReadFile* file, uint32_t id, std::string* text) {
    // A null buffer asks for the size alone; the second request below passes room for exactly that
    // many bytes.
    CodecHeaderRequest size{nullptr, 0};
    if (zuRealReadFileGetParameter(file, id, &size) != ERR_NONE) return false;
    // Assigned before the test for zero, so a stored but empty text gives true and "", which the
    // caller keeps apart from an absent one.
    text->assign(size.size, '\0');
    if (size.size == 0) return true;
    CodecHeaderRequest full{&(*text)[0], 0};
    // The second answer must report the same size, or the string could hold zero bytes that the
    // library never wrote. On false the string's content means nothing.
    return zuRealReadFileGetParameter(file, id, &full) == ERR_NONE && full.size == size.size;
}

// At most `available` bytes as hex (the record's length is the library's
// word; the buffer is what it said it needed).
std::string Hex(const uint8_t* p, uint32_t length, size_t available) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    // Both limits count: a record that claims 40 bytes with 16 available gives 32 digits, not 80.
    for (size_t i = 0; i < length && i < available; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// The codec header: its size from a request with a null buffer, then the
// record itself, of which the fields a decoder set-up needs are shown.
void CodecHeaderInfo(bool json, zuRealReadFile* file, const Track& t, JsonObject* j) {
    CodecHeaderRequest request{nullptr, 0};
    const uint32_t code = zuRealReadTrackGetParameter(file, t.handle, PARAM_CODEC_HEADER, &request);
    // The fixed part differs by kind of track. A record shorter than it is turned away here, so
    // the copies and the subtractions of sizeof below stay in range.
    const size_t headerBytes = t.video ? sizeof(VideoCodecHeader) : sizeof(AudioCodecHeader);
    if (code != ERR_NONE || request.size < headerBytes) {
        // A video track without a parsed header answers ERR_NONE with
        // nothing written; an audio track answers ERR_WRONG_PARAM_ID.
        j->Opt("codec_header_size", code == ERR_NONE, request.size).Raw("codec_header", "null");
        if (!json) {
            std::printf("  codec header: %s\n",
                        code == ERR_NONE ? (std::to_string(request.size) + " bytes").c_str()
                                         : CodeText(code).c_str());
        }
        return;
    }
    std::vector<uint8_t> buffer(request.size);
    CodecHeaderRequest full{buffer.data(), 0};
    const uint32_t again = zuRealReadTrackGetParameter(file, t.handle, PARAM_CODEC_HEADER, &full);
    j->Num("codec_header_size", request.size);
    // The buffer was sized by the first answer, so a different size now means its content cannot
    // be relied on. The size is still reported, with a null header beside it.
    if (again != ERR_NONE || full.size != request.size) {
        j->Raw("codec_header", "null");
        if (!json) {
            std::printf("  codec header: %" PRIu32 " bytes, unreadable (%s)\n", request.size,
                        CodeText(again).c_str());
        }
        return;
    }
    JsonObject h;
    h.Str("type", "codec_header");
    std::string text;
    if (t.video) {
        VideoCodecHeader v;
        // Copied into a struct of its own instead of read through a cast pointer, since the buffer
        // is only a run of bytes.
        std::memcpy(&v, buffer.data(), sizeof v);
        h.Str("fourcc", FourCCText(v.codecFourCC)).Num("width", v.width).Num("height", v.height);
        h.Num("bit_count", v.bitCount).Num("frame_rate_16_16", v.frameRate);
        h.Num("codec_data_length", v.codecDataLength);
        // The codec data follows the fixed part directly. What is left of the record after that
        // part caps the length the record itself states.
        h.Str("codec_data", Hex(buffer.data() + sizeof v, v.codecDataLength, request.size - sizeof v));
        char line[200];
        // The rate is 16.16 fixed point: 1638400 / 65536.0 prints as 25.000. JSON gets the
        // undivided number under frame_rate_16_16.
        std::snprintf(line, sizeof line,
                      "%s %ux%u, %u bits, %.3f fps, %" PRIu32 " bytes of codec data",
                      FourCCText(v.codecFourCC).c_str(), v.width, v.height, v.bitCount,
                      v.frameRate / 65536.0, v.codecDataLength);
        text = line;
    } else {
        AudioCodecHeader a;
        std::memcpy(&a, buffer.data(), sizeof a);
        h.Str("fourcc", FourCCText(a.codecFourCC)).Num("sample_rate", a.sampleRate);
        h.Num("actual_sample_rate", a.actualSampleRate).Num("bits", a.bitsPerSample);
        h.Num("channels", a.channels).Num("flavor", a.codecFlavor);
        h.Num("sub_packet_size", a.subPacketSize).Num("coded_frame_size", a.codedFrameSize);
        h.Num("codec_data_length", a.codecDataLength);
        h.Str("codec_data", Hex(buffer.data() + sizeof a, a.codecDataLength, request.size - sizeof a));
        char line[200];
        std::snprintf(line, sizeof line,
                      "%s %" PRIu32 " Hz, %u channels, %u bits, flavor %u, coded frame %" PRIu32
                      ", sub-packet %" PRIu32 ", %" PRIu32 " bytes of codec data",
                      FourCCText(a.codecFourCC).c_str(), a.sampleRate, a.channels, a.bitsPerSample,
                      a.codecFlavor, a.codedFrameSize, a.subPacketSize, a.codecDataLength);
        text = line;
    }
    // The nested object is JSON already, so it goes in raw; Str would turn it into a quoted
    // string.
    j->Raw("codec_header", h.Text());
    if (!json) std::printf("  codec header: %" PRIu32 " bytes: %s\n", request.size, text.c_str());
}

// Which of the stream's codec headers the track was built from: told in
// text only when the stream holds several (or a table that cannot be
// read), always in JSON.
void HeaderChoiceInfo(bool json, const Session& session, const Track& t, JsonObject* j) {
    // Filled as the number of headers, the zero-based index of the chosen one, and the rule that
    // chose it.
    uint32_t choice[3] = {0, 0, 0};
    const bool have = session.Get(t, PARAM_HEADER_CHOICE, choice);
    // All bits set in the third value stands for no rule, so header_rule becomes null while the
    // count and index are still given.
    const bool ruled = have && choice[2] != 0xFFFFFFFFu;
    j->Opt("header_count", have, choice[0]).Opt("header_index", have, choice[1]).Opt("header_rule", ruled, choice[2]);
    // The JSON fields are in place by now; only the text is skipped when there is nothing to
    // choose between.
    if (json || !have || choice[0] == 1) return;
    if (choice[0] == 0) {
        std::printf("  header: a table of headers that cannot be read\n");
    } else if (ruled) {
        // The index counts from zero and the text from one: index 1 of 3 headers prints as "2 of
        // 3".
        std::printf("  header: %" PRIu32 " of %" PRIu32 ", which rule %" PRIu32 " names\n", choice[1] + 1,
                    choice[0], choice[2]);
    } else {
        std::printf("  header: %" PRIu32 " of %" PRIu32 ", the first: no rule names one\n", choice[1] + 1,
                    choice[0]);
    }
}

}  // namespace

int RunInfo(const Options& o, Session& session) {
    // A result of zero or more is an exit code and ends the command at once; a negative one means
    // the file is open and the report can go on.
    if (int rc = session.Open(o.infoOpen); rc >= 0) return rc;
    zuRealReadFile* file = session.File();
    const std::vector<Track>& tracks = session.Tracks();
    // The library opens a file without tracks (headers-only); nothing of it
    // can be played.
    if (tracks.empty()) return session.FailPlain("the file holds no stream the library can serve");
    uint32_t durationMs = 0;
    const bool haveDuration = zuRealReadFileGetParameter(file, PARAM_DURATION, &durationMs) == ERR_NONE;
    const char* openName = o.infoOpen == OpenKind::Headers ? "headers"
                           : o.infoOpen == OpenKind::Full  ? "full"
                                                           : "oma";
    // Finished track objects wait here, because the file object that holds them is printed only
    // after the last track.
    std::vector<std::string> trackJson;
    if (!o.json) {
        std::printf("file: %s\n", o.file.c_str());
        std::printf("open: %s, %.3f ms\n", openName, session.OpenMs());
        if (haveDuration) {
            std::printf("duration: %" PRIu32 " ms\n", durationMs);
        } else {
            std::printf("duration: -\n");
        }
    }
    // The content description's texts, as the file stores them; the
    // text output leaves out the empty ones, JSON tells "" from absent.
    static const struct {
        const char* key;
        uint32_t id;
    } kTexts[] = {{"title", PARAM_TITLE}, {"author", PARAM_AUTHOR}, {"copyright", PARAM_COPYRIGHT}, {"comment", PARAM_COMMENT}};
    // The values are JSON already: a quoted literal, or a bare null for an absent text. A title
    // that reads null therefore still differs from no title, as it keeps its quotes.
    std::vector<std::pair<const char*, std::string>> textJson;
    for (const auto& t : kTexts) {
        std::string text;
        const bool have = FileText(file, t.id, &text);
        textJson.emplace_back(t.key, have ? JsonString(text) : "null");
        if (have && !text.empty() && !o.json) std::printf("%s: %s\n", t.key, TerminalText(text).c_str());
    }
    // What the header walk went on past: a stream it dropped is missing
    // from the tracks below, so the text says so before them.
    DamageDetails damage{};
    // The result of the read matters to JSON alone, which writes null for counts it does not have.
    // The text below works from the record either way, hence the zeroed start.
    const bool haveDamage = zurealread_client::ReadDamageDetails(file, &damage);
    if (!o.json) {
        const std::vector<std::string> lost = zurealread_client::LossTexts(damage);
        std::string line;
        // Joins the parts with "; " and leaves the line empty when nothing was lost, in which case
        // no damage line is printed.
        for (const std::string& part : lost) line += (line.empty() ? "" : "; ") + part;
        if (!line.empty()) std::printf("damaged: %s\n", line.c_str());
        std::printf("tracks: %zu\n", tracks.size());
    }
    for (const Track& t : tracks) {
        JsonObject j;
        j.Str("type", "track").Num("track", uint64_t(t.index)).Str("kind", t.video ? "video" : "audio");
        uint32_t fourcc = 0;
        const bool haveFourcc = session.Get(t, PARAM_CODEC_FOURCC, &fourcc);
        j.Raw("fourcc", haveFourcc ? JsonString(FourCCText(fourcc)) : "null");
        j.Opt("fourcc_value", haveFourcc, fourcc);
        // The track's duration comes as two 32-bit halves, low half first, in units of 100 ns,
        // unlike the file's, which is one number of milliseconds.
        uint32_t d[2] = {0, 0};
        const bool haveTrackDuration = session.Get(t, PARAM_DURATION, d);
        // Widened before the shift, as moving a 32-bit value by 32 is undefined. For example, d =
        // {1410065408, 2} gives 10000000000 ticks, or 1000000 ms.
        const uint64_t ticks = uint64_t(d[1]) << 32 | d[0];
        // 10000 ticks make a millisecond and the division drops the rest, so 15999 ticks show as 1
        // ms; duration_ticks keeps the exact figure.
        j.Opt("duration_ms", haveTrackDuration, ticks / 10000).Opt("duration_ticks", haveTrackDuration, ticks);
        if (!o.json) {
            std::printf("track %d: %s %s\n", t.index, t.video ? "video" : "audio",
                        haveFourcc ? FourCCText(fourcc).c_str() : "-");
            if (haveTrackDuration) {
                std::printf("  duration: %" PRIu64 " ms (%" PRIu64 " x 100 ns)\n", ticks / 10000, ticks);
            } else {
                std::printf("  duration: -\n");
            }
        }
        if (t.video) {
            uint32_t size[2] = {0, 0};
            uint32_t fps = 0;
            const bool haveSize = session.Get(t, PARAM_VIDEO_SIZE, size);
            const bool haveFps = session.Get(t, PARAM_VIDEO_FRAME_RATE, &fps);
            j.Opt("width", haveSize, size[0]).Opt("height", haveSize, size[1]).Opt("frame_rate", haveFps, fps);
            if (!o.json) {
                // The temporary strings behind c_str() live until the end of the whole printf
                // statement, so the pointers hold for the call.
                std::printf("  video: %s, %s fps\n",
                            haveSize ? (std::to_string(size[0]) + "x" + std::to_string(size[1])).c_str() : "-",
                            haveFps ? std::to_string(fps).c_str() : "-");
            }
        } else {
            // Sample rate, channels and bits per sample, in that order.
            uint32_t format[3] = {0, 0, 0};
            uint32_t byteRate = 0;
            const bool haveFormat = session.Get(t, PARAM_AUDIO_FORMAT, format);
            const bool haveByteRate = session.Get(t, PARAM_BYTE_RATE, &byteRate);
            j.Opt("sample_rate", haveFormat, format[0]).Opt("channels", haveFormat, format[1]);
            j.Opt("bits", haveFormat, format[2]).Opt("byte_rate", haveByteRate, byteRate);
            if (!o.json) {
                if (haveFormat) {
                    std::printf("  audio: %" PRIu32 " Hz, %" PRIu32 " channels, %" PRIu32 " bits",
                                format[0], format[1], format[2]);
                } else {
                    std::printf("  audio: -");
                }
                // Ends the line that either branch above left open, so the byte rate shows even
                // when the format is missing.
                std::printf(", %s bytes/s\n", haveByteRate ? std::to_string(byteRate).c_str() : "-");
            }
        }
        // Both calls print as well as add to the object, so their order is the order of the lines:
        // which header was chosen, then what it holds.
        HeaderChoiceInfo(o.json, session, t, &j);
        CodecHeaderInfo(o.json, file, t, &j);
        IndexEntryRecord index{};
        // Any code except ERR_INVALID_ARG passes, which leaves the decision to the count. The
        // record starts zeroed, so one that was not filled in reads as no index.
        const bool haveIndex = zuRealReadTrackGetParameter(file, t.handle, PARAM_INDEX_ENTRY, &index) != ERR_INVALID_ARG &&
                               index.count > 0;
        // A missing index is written as 0, not as null as with the optional values.
        j.Num("index_entries", haveIndex ? index.count : 0);
        if (!o.json) {
            if (haveIndex) {
                std::printf("  index: %s\n", Counted(index.count, "entry", "entries").c_str());
            } else {
                std::printf("  index: none\n");
            }
        }
        TrackInfoRecord info{};
        const bool haveInfo = zuRealReadTrackInfo(file, t.handle, &info) == ERR_NONE;
        // Built in every case, but used only if the record was read; otherwise the track carries a
        // null.
        JsonObject ij;
        ij.Str("type", "track_info");
        ij.Num("track_type", info.trackType).Num("codec_type", info.codecType);
        ij.Num("duration_ms", info.durationMs).Num("size_figure", info.sizeFigure);
        j.Raw("info", haveInfo ? ij.Text() : "null");
        if (!o.json) {
            if (haveInfo) {
                std::printf("  info: track type %" PRIu32 ", codec type 0x%08" PRIX32 ", %" PRIu32
                            " ms, size figure %" PRIu32 "\n",
                            info.trackType, info.codecType, info.durationMs, info.sizeFigure);
            } else {
                std::printf("  info: -\n");
            }
        }
        trackJson.push_back(j.Text());
    }
    if (o.json) {
        JsonObject j;
        j.Str("type", "file").Str("file", o.file).Str("open", openName);
        // Put in raw to keep the fraction of a millisecond, since Num takes whole numbers only.
        j.Raw("open_elapsed_ms", std::to_string(session.OpenMs()));
        j.Opt("duration_ms", haveDuration, durationMs);
        for (const auto& t : textJson) j.Raw(t.first, t.second);
        j.Opt("header_resyncs", haveDamage, damage.headerResyncs);
        j.Opt("streams_dropped", haveDamage, damage.streamsDropped);
        j.Opt("indexes_dropped", haveDamage, damage.indexesDropped);
        j.Num("track_count", tracks.size());
        j.Raw("tracks", JsonArray(trackJson));
        std::printf("%s\n", j.Text().c_str());
    }
    // Missing values do not change the exit code: once the file is open and has a track, the
    // command succeeds.
    return kExitOk;
}

}  // namespace rmprobe
