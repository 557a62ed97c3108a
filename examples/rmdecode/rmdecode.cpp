// rmdecode: a small player-side client of zurealread. It opens a RealMedia
// file through the sixteen exported functions only, configures libavcodec
// decoders from the codec headers the library reports, and decodes every
// sample the library delivers: to Y4M and WAV, to per-frame MD5 lists (to
// compare with another decoder's output), or to PNG thumbnails taken through
// the preview open.
//
//   rmdecode FILE [--video out.y4m] [--audio out.wav] [--md5 out.txt] [--times out.txt]
//   rmdecode FILE --thumbnail MS -o thumb.png [--width W]
//   rmdecode FILE --sheet N -o sheet.png [--width W]

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libswscale/swscale.h>
}

#include "common/codec_header.h"
#include "common/codes.h"
#include "common/failure_text.h"
#include "common/fourcc.h"
#include "common/pull_loop.h"
#include "common/realvideo_frame.h"
#include "file_host.h"
#include "zurealread.h"

namespace {

using zurealread_client::CodeText;
using zurealread_client::FourCC;
using zurealread_client::FourCCText;

std::string Md5Hex(const uint8_t* data, size_t size) {
    uint8_t digest[16];
    av_md5_sum(digest, data, size);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

struct AvCodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct AvFrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct AvPacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContext = std::unique_ptr<AVCodecContext, AvCodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, AvFrameDeleter>;
using Packet = std::unique_ptr<AVPacket, AvPacketDeleter>;

// Closes the file when the scope ends.
struct FileGuard {
    zuRealReadFile* file = nullptr;
    ~FileGuard() {
        if (file != nullptr) zuRealReadFileClose(file);
    }
};

// Makes a decoder's own copy of codec data (libavcodec wants padding).
void SetExtradata(AVCodecContext* ctx, const void* data, uint32_t size) {
    if (data == nullptr || size == 0) return;
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (ctx->extradata == nullptr) return;
    std::memcpy(ctx->extradata, data, size);
    ctx->extradata_size = static_cast<int>(size);
}

CodecContext OpenDecoder(AVCodecID id, void (*configure)(AVCodecContext*, const void*),
                         const void* arg) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr) return nullptr;
    CodecContext ctx(avcodec_alloc_context3(codec));
    if (!ctx) return nullptr;
    configure(ctx.get(), arg);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    return ctx;
}

// ---- video ----------------------------------------------------------------

struct VideoSetup {
    AVCodecID id = AV_CODEC_ID_NONE;
    VideoCodecHeader header{};
    std::vector<uint8_t> bytes;  // the whole codec header record
};

bool DescribeVideo(zuRealReadTrack* track, VideoSetup& setup) {
    setup.bytes = zurealread_client::CodecHeaderBytes(track);
    if (setup.bytes.size() < sizeof(VideoCodecHeader)) return false;
    std::memcpy(&setup.header, setup.bytes.data(), sizeof(VideoCodecHeader));
    switch (setup.header.codecFourCC) {
        case FourCC('R', 'V', '1', '0'): setup.id = AV_CODEC_ID_RV10; break;
        case FourCC('R', 'V', '2', '0'): setup.id = AV_CODEC_ID_RV20; break;
        case FourCC('R', 'V', '3', '0'): setup.id = AV_CODEC_ID_RV30; break;
        case FourCC('R', 'V', '4', '0'): setup.id = AV_CODEC_ID_RV40; break;
        default: return false;
    }
    return true;
}

void ConfigureVideo(AVCodecContext* ctx, const void* arg) {
    const auto* setup = static_cast<const VideoSetup*>(arg);
    ctx->width = setup->header.width;
    ctx->height = setup->header.height;
    ctx->codec_tag = setup->header.codecFourCC;
    // The codec data follows the record in the same buffer.
    SetExtradata(ctx, setup->bytes.data() + sizeof(VideoCodecHeader), setup->header.codecDataLength);
}

// The library's video sample (header, segment table, frame bytes) in the
// form libavcodec's RealVideo decoders take (common/realvideo_frame.h).
bool ToDecoderPacket(const std::vector<uint8_t>& sample, std::vector<uint8_t>& out) {
    return zurealread_client::ToRealVideoFrame(sample.data(), sample.size(), out);
}

// A decoded picture without line padding: Y, then U, then V (4:2:0).
std::vector<uint8_t> PackedPicture(const AVFrame* f) {
    const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(f->format), f->width,
                                              f->height, 1);
    std::vector<uint8_t> out(size > 0 ? size_t(size) : 0);
    if (size > 0) {
        av_image_copy_to_buffer(out.data(), size, f->data, f->linesize,
                                static_cast<AVPixelFormat>(f->format), f->width, f->height, 1);
    }
    return out;
}

// ---- audio ----------------------------------------------------------------

struct AudioSetup {
    AVCodecID id = AV_CODEC_ID_NONE;
    AudioCodecHeader header{};
    std::vector<uint8_t> bytes;
    bool swapBytePairs = false;  // "dnet" AC-3 is stored with its byte pairs swapped
    // The codec data the decoder is configured with (AAC's lacks its
    // leading type byte).
    const uint8_t* extradata = nullptr;
    uint32_t extradataSize = 0;
    // What the decoder takes as one packet (PARAM_AUDIO_UNIT_SIZE in the
    // decoders' layout); 0: each sample whole.
    uint32_t unitBytes = 0;
};

bool DescribeAudio(zuRealReadTrack* track, AudioSetup& setup) {
    setup.bytes = zurealread_client::CodecHeaderBytes(track);
    if (setup.bytes.size() < sizeof(AudioCodecHeader)) return false;
    std::memcpy(&setup.header, setup.bytes.data(), sizeof(AudioCodecHeader));
    setup.extradata = setup.bytes.data() + sizeof(AudioCodecHeader);
    setup.extradataSize = setup.header.codecDataLength;
    switch (setup.header.codecFourCC) {
        case FourCC('d', 'n', 'e', 't'):
            setup.id = AV_CODEC_ID_AC3;
            setup.swapBytePairs = true;
            break;
        case FourCC('l', 'p', 'c', 'J'): setup.id = AV_CODEC_ID_RA_144; break;
        case FourCC('2', '8', '_', '8'): setup.id = AV_CODEC_ID_RA_288; break;
        case FourCC('c', 'o', 'o', 'k'): setup.id = AV_CODEC_ID_COOK; break;
        case FourCC('a', 't', 'r', 'c'): setup.id = AV_CODEC_ID_ATRAC3; break;
        case FourCC('s', 'i', 'p', 'r'): setup.id = AV_CODEC_ID_SIPR; break;
        case FourCC('r', 'a', 'a', 'c'):
        case FourCC('r', 'a', 'c', 'p'):
            // The stored configuration starts with one byte that says what
            // follows (2: an AudioSpecificConfig); the decoder wants the
            // configuration alone.
            setup.id = AV_CODEC_ID_AAC;
            if (setup.extradataSize >= 1) {
                ++setup.extradata;
                --setup.extradataSize;
            }
            break;
        default: return false;
    }
    // The samples in the layout the decoders take, each unit of it handed
    // over as a packet of its own. A header that has no such layout keeps
    // the header's pattern.
    zuRealReadTrackSetParameter(nullptr, track, PARAM_AUDIO_LAYOUT, ZUREALREAD_AUDIO_LAYOUT_DECODERS);
    if (zuRealReadTrackGetParameter(nullptr, track, PARAM_AUDIO_UNIT_SIZE, &setup.unitBytes) != ERR_NONE) {
        setup.unitBytes = 0;
    }
    return true;
}

void ConfigureAudio(AVCodecContext* ctx, const void* arg) {
    const auto* setup = static_cast<const AudioSetup*>(arg);
    const AudioCodecHeader& h = setup->header;
    ctx->sample_rate = static_cast<int>(h.actualSampleRate != 0 ? h.actualSampleRate : h.sampleRate);
    av_channel_layout_default(&ctx->ch_layout, h.channels != 0 ? h.channels : 1);
    ctx->codec_tag = h.codecFourCC;
    // cook, ATRAC3, Sipro and 28.8 take their input in units of the
    // decoders' layout: that unit is their block size.
    if (setup->id == AV_CODEC_ID_COOK || setup->id == AV_CODEC_ID_ATRAC3 || setup->id == AV_CODEC_ID_SIPR ||
        setup->id == AV_CODEC_ID_RA_288) {
        uint32_t unit = setup->unitBytes;
        if (unit == 0) unit = setup->id == AV_CODEC_ID_COOK || setup->id == AV_CODEC_ID_ATRAC3 ? h.subPacketSize : h.codedFrameSize;
        ctx->block_align = static_cast<int>(unit);
    }
    SetExtradata(ctx, setup->extradata, setup->extradataSize);
}

// Decoded audio as interleaved bytes of its own sample type (planar
// formats interleaved, nothing converted).
std::vector<uint8_t> InterleavedPcm(const AVFrame* f) {
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const int channels = f->ch_layout.nb_channels;
    const int bytes = av_get_bytes_per_sample(fmt);
    std::vector<uint8_t> out(size_t(f->nb_samples) * channels * bytes);
    if (!av_sample_fmt_is_planar(fmt)) {
        std::memcpy(out.data(), f->extended_data[0], out.size());
        return out;
    }
    uint8_t* p = out.data();
    for (int s = 0; s < f->nb_samples; ++s) {
        for (int c = 0; c < channels; ++c) {
            std::memcpy(p, f->extended_data[c] + size_t(s) * bytes, bytes);
            p += bytes;
        }
    }
    return out;
}

// ---- writers ----------------------------------------------------------------

class WavWriter {
public:
    bool Open(const std::string& path) {
        file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return false;
        uint8_t blank[44] = {};
        return std::fwrite(blank, 1, sizeof blank, file) == sizeof blank;
    }
    void Write(const AVFrame* f, const std::vector<uint8_t>& pcm) {
        if (file == nullptr) return;
        format = static_cast<AVSampleFormat>(f->format);
        channels = f->ch_layout.nb_channels;
        rate = f->sample_rate;
        dataBytes += std::fwrite(pcm.data(), 1, pcm.size(), file);
    }
    bool Close() {
        if (file == nullptr) return true;
        const int bytes = av_get_bytes_per_sample(av_get_packed_sample_fmt(format));
        const bool isFloat = av_get_packed_sample_fmt(format) == AV_SAMPLE_FMT_FLT;
        uint8_t h[44];
        auto put32 = [&h](int at, uint32_t v) {
            for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        auto put16 = [&h](int at, uint16_t v) {
            h[at] = static_cast<uint8_t>(v);
            h[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        std::memcpy(h, "RIFF", 4);
        put32(4, static_cast<uint32_t>(36 + dataBytes));
        std::memcpy(h + 8, "WAVEfmt ", 8);
        put32(16, 16);
        put16(20, isFloat ? 3 : 1);
        put16(22, static_cast<uint16_t>(channels));
        put32(24, static_cast<uint32_t>(rate));
        put32(28, static_cast<uint32_t>(rate * channels * bytes));
        put16(32, static_cast<uint16_t>(channels * bytes));
        put16(34, static_cast<uint16_t>(8 * bytes));
        std::memcpy(h + 36, "data", 4);
        put32(40, static_cast<uint32_t>(dataBytes));
        std::fseek(file, 0, SEEK_SET);
        const bool ok = std::fwrite(h, 1, sizeof h, file) == sizeof h;
        return std::fclose(file) == 0 && ok;
    }

private:
    FILE* file = nullptr;
    size_t dataBytes = 0;
    AVSampleFormat format = AV_SAMPLE_FMT_S16;
    int channels = 1;
    int rate = 8000;
};

bool WritePng(const std::string& path, const uint8_t* rgb, int width, int height) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (codec == nullptr) return false;
    CodecContext ctx(avcodec_alloc_context3(codec));
    if (!ctx) return false;
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    ctx->time_base = AVRational{1, 25};
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
    Frame frame(av_frame_alloc());
    Packet packet(av_packet_alloc());
    if (!frame || !packet) return false;
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
    for (int y = 0; y < height; ++y) {
        std::memcpy(frame->data[0] + size_t(y) * frame->linesize[0], rgb + size_t(y) * width * 3,
                    size_t(width) * 3);
    }
    if (avcodec_send_frame(ctx.get(), frame.get()) < 0 || avcodec_send_frame(ctx.get(), nullptr) < 0 ||
        avcodec_receive_packet(ctx.get(), packet.get()) < 0) {
        return false;
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(packet->data, 1, size_t(packet->size), out) == size_t(packet->size);
    return std::fclose(out) == 0 && ok;
}

// ---- the library side ---------------------------------------------------------

struct Options {
    std::string file;
    std::string videoOut, audioOut, md5Out, timesOut, imageOut;
    long thumbnailMs = -1;
    int sheet = 0;
    int width = 160;
};

// Exit codes, the same as rmprobe's: 0 the file was read to its end (a
// file cut inside a sample or with damage the library passed over too,
// after one warning); 1 it cannot be read, or a sample of an undamaged
// file did not decode; 2 wrong usage.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int Fail(const std::string& file, const char* what, uint32_t code) {
    std::fprintf(stderr, "rmdecode: %s: %s (%s)\n", file.c_str(), what, CodeText(code).c_str());
    return kExitFailure;
}

// One line on stderr that names the file; as a failure, the exit code.
void Say(const std::string& file, const std::string& text) {
    std::fprintf(stderr, "rmdecode: %s: %s\n", file.c_str(), text.c_str());
}
int FailText(const std::string& file, const std::string& text) {
    Say(file, text);
    return kExitFailure;
}
// An output file that cannot be written: named, with the system's reason.
int FailOutput(const std::string& path, const char* doing) {
    return FailText(path, std::string(doing) + " (" + std::strerror(errno) + ")");
}

// The open failed: the same words as rmprobe's for the same failure.
int FailOpen(const std::string& file, const std::vector<uint16_t>& name, uint32_t code) {
    return FailText(file, zurealread_client::OpenFailureText(code, rmdecode::LastOpenErrno(), name.size() - 1));
}

// Receives every frame the decoder has ready.
template <typename OnFrame>
int Drain(AVCodecContext* ctx, AVFrame* frame, OnFrame onFrame) {
    int got = 0;
    while (avcodec_receive_frame(ctx, frame) == 0) {
        onFrame(frame);
        av_frame_unref(frame);
        ++got;
    }
    return got;
}

int DecodeAll(const Options& opt) {
    std::vector<uint16_t> name;
    if (!rmdecode::WideName(opt.file, &name)) return FailText(opt.file, zurealread_client::NotUtf8Text());
    FileGuard guard;
    uint32_t code = zuRealReadFileOpen(&guard.file, name.data(), rmdecode::StdioOperations());
    if (code != ERR_NONE) return FailOpen(opt.file, name, code);
    uint32_t trackCount = 0;
    zuRealReadFileGetParameter(guard.file, PARAM_TRACK_COUNT, &trackCount);

    struct Stream {
        zuRealReadTrack* track = nullptr;
        bool video = false;
        VideoSetup videoSetup;
        AudioSetup audioSetup;
        CodecContext ctx;
        uint32_t next = 0;
        bool done = false;
        uint32_t errors = 0;
        uint32_t frames = 0;
    };
    std::vector<Stream> streams(trackCount);
    for (uint32_t i = 0; i < trackCount; ++i) {
        Stream& s = streams[i];
        if (zuRealReadTrackOpen(&s.track, guard.file, static_cast<int32_t>(i)) != ERR_NONE) {
            return Fail(opt.file, "cannot open a track", ERR_FAILED);
        }
        TrackInfoRecord info{};
        zuRealReadTrackInfo(guard.file, s.track, &info);
        s.video = info.trackType == ZUREALREAD_TRACK_VIDEO;
        if (s.video ? !DescribeVideo(s.track, s.videoSetup) : !DescribeAudio(s.track, s.audioSetup)) {
            const uint32_t fourcc = s.video ? s.videoSetup.header.codecFourCC : s.audioSetup.header.codecFourCC;
            std::fprintf(stderr, "rmdecode: %s: track %u: codec %s not supported\n", opt.file.c_str(), i,
                         FourCCText(fourcc).c_str());
            s.done = true;
            continue;
        }
        s.ctx = s.video ? OpenDecoder(s.videoSetup.id, ConfigureVideo, &s.videoSetup)
                        : OpenDecoder(s.audioSetup.id, ConfigureAudio, &s.audioSetup);
        // Video samples come in decoding order; the decoder is handed each
        // frame's decoding time (its stamp) and its presentation time, and
        // gives the pictures out in the order they are shown.
        if (s.video) zuRealReadTrackSetParameter(guard.file, s.track, PARAM_PRESENTATION_TIMES, 1);
        if (!s.ctx) {
            std::fprintf(stderr, "rmdecode: %s: track %u: decoder cannot be opened\n",
                         opt.file.c_str(), i);
            return 1;
        }
    }

    FILE* y4m = nullptr;
    FILE* md5 = nullptr;
    FILE* times = nullptr;
    WavWriter wav;
    if (!opt.videoOut.empty() && (y4m = std::fopen(opt.videoOut.c_str(), "wb")) == nullptr) {
        return FailOutput(opt.videoOut, "cannot create");
    }
    if (!opt.audioOut.empty() && !wav.Open(opt.audioOut)) return FailOutput(opt.audioOut, "cannot create");
    if (!opt.md5Out.empty() && (md5 = std::fopen(opt.md5Out.c_str(), "w")) == nullptr) {
        return FailOutput(opt.md5Out, "cannot create");
    }
    if (!opt.timesOut.empty() && (times = std::fopen(opt.timesOut.c_str(), "w")) == nullptr) {
        return FailOutput(opt.timesOut, "cannot create");
    }
    bool y4mHeader = false;

    Frame frame(av_frame_alloc());
    Packet packet(av_packet_alloc());
    std::vector<uint8_t> sample, payload;
    auto onFrame = [&](Stream& s, AVFrame* f) {
        ++s.frames;
        if (times != nullptr) {
            const int64_t shown = f->best_effort_timestamp;
            if (shown == AV_NOPTS_VALUE) {
                std::fprintf(times, "%s -\n", s.video ? "video" : "audio");
            } else {
                std::fprintf(times, "%s %lld\n", s.video ? "video" : "audio", static_cast<long long>(shown));
            }
        }
        if (s.video) {
            const std::vector<uint8_t> picture = PackedPicture(f);
            if (md5 != nullptr) std::fprintf(md5, "video %s\n", Md5Hex(picture.data(), picture.size()).c_str());
            if (y4m != nullptr) {
                if (!y4mHeader) {
                    std::fprintf(y4m, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", f->width, f->height);
                    y4mHeader = true;
                }
                std::fputs("FRAME\n", y4m);
                std::fwrite(picture.data(), 1, picture.size(), y4m);
            }
        } else {
            const std::vector<uint8_t> pcm = InterleavedPcm(f);
            if (md5 != nullptr) std::fprintf(md5, "audio %s\n", Md5Hex(pcm.data(), pcm.size()).c_str());
            wav.Write(f, pcm);
        }
    };

    // Pull in timestamp order across the tracks, as a player does, through
    // the clients' one pull (common/pull_loop.h): reading one track to its
    // end first would let the other's queue fill, and a track whose next
    // sample is not scanned yet is waited for only when no track has one
    // ready.
    // The first sample the file holds only in part; the one warning waits
    // for the end of the read, to share its line with the damage report.
    zurealread_client::CutPlace cut;
    zurealread_client::PullLoop pull(guard.file, zurealread_client::PullBy::Index);
    std::vector<Stream*> pulled;
    for (Stream& s : streams) {
        if (s.done) continue;
        pull.Add(s.track, s.video);
        pulled.push_back(&s);
    }
    // A scan that makes no progress for this many pauses in a row is stuck.
    constexpr int kMaxWaits = 100000;
    int waits = 0;
    auto wait = [&waits] {
        if (++waits > kMaxWaits) return false;
        zurealread_client::PauseBeforeAsking();
        return true;
    };
    for (;;) {
        SampleRecord got{};
        const zurealread_client::Pulled r = pull.Next(&sample, &got, wait);
        using Kind = zurealread_client::Pulled::Kind;
        if (r.kind == Kind::Ended) break;
        Stream& s = *pulled[size_t(r.slot)];
        const int32_t trackIndex = int32_t(&s - streams.data());
        if (r.kind == Kind::CutShort) {
            // The scan saw the sample's packets but its bytes are not all
            // there: the file is cut inside it, unless a read failed.
            if (const int error = rmdecode::LastReadErrno(); error != 0) {
                return FailText(opt.file, zurealread_client::ReadErrorText(trackIndex, r.at, error));
            }
            if (!cut.found) cut = zurealread_client::CutPlace{true, trackIndex, r.at};
            continue;
        }
        if (r.kind != Kind::Sample) return Fail(opt.file, "cannot read a sample", r.code);
        waits = 0;
        s.next = r.at + 1;
        // The pull's buffer only grows: the sample is its first bytes.
        sample.resize(got.size & ~ZUREALREAD_KEY_FRAME_BIT);
        const uint32_t ts = got.timestamp;
        int64_t shownMs = ts;
        if (s.video) {
            if (!ToDecoderPacket(sample, payload)) {
                ++s.errors;
                continue;
            }
            VideoSampleHeader h;
            std::memcpy(&h, sample.data(), sizeof h);
            shownMs = h.presentationTime;
        } else {
            AudioSampleHeader h;
            std::memcpy(&h, sample.data(), sizeof h);
            payload.assign(sample.begin() + sizeof h, sample.begin() + sizeof h + h.payloadLength);
            if (s.audioSetup.swapBytePairs) {
                for (size_t i = 0; i + 1 < payload.size(); i += 2) std::swap(payload[i], payload[i + 1]);
            }
        }
        // An audio sample of several decoder units goes over unit by unit.
        const size_t unit = !s.video && s.audioSetup.unitBytes != 0 && payload.size() % s.audioSetup.unitBytes == 0
                                ? s.audioSetup.unitBytes
                                : payload.size();
        size_t at = 0;
        do {
            const size_t n = std::min(unit, payload.size() - at);
            if (av_new_packet(packet.get(), static_cast<int>(n)) < 0) return 1;
            if (n > 0) std::memcpy(packet->data, payload.data() + at, n);
            packet->pts = at == 0 ? shownMs : AV_NOPTS_VALUE;
            packet->dts = at == 0 && s.video ? int64_t(ts) : AV_NOPTS_VALUE;
            if (avcodec_send_packet(s.ctx.get(), packet.get()) < 0) {
                std::fprintf(stderr, "rmdecode: %s: %s sample %u: decode error\n", opt.file.c_str(),
                             s.video ? "video" : "audio", s.next - 1);
                ++s.errors;
            }
            av_packet_unref(packet.get());
            Drain(s.ctx.get(), frame.get(), [&](AVFrame* f) { onFrame(s, f); });
            at += n;
        } while (at < payload.size());
    }
    DamageDetails damage{};
    zurealread_client::ReadDamageDetails(guard.file, &damage);
    if (const std::string warning = zurealread_client::ReadWarningText(damage, cut); !warning.empty()) {
        Say(opt.file, warning);
    }
    uint32_t errors = 0;
    for (Stream& s : streams) {
        if (!s.ctx) continue;
        avcodec_send_packet(s.ctx.get(), nullptr);
        Drain(s.ctx.get(), frame.get(), [&](AVFrame* f) { onFrame(s, f); });
        std::fprintf(stderr, "rmdecode: %s: %s: %u samples, %u frames decoded, %u errors\n",
                     opt.file.c_str(), s.video ? "video" : "audio", s.next, s.frames, s.errors);
        errors += s.errors;
    }
    if (y4m != nullptr) std::fclose(y4m);
    if (md5 != nullptr) std::fclose(md5);
    if (times != nullptr) std::fclose(times);
    if (!wav.Close()) return FailOutput(opt.audioOut, "cannot write");
    // Where the library lost something, samples are missing and the frames
    // that refer to them fail to decode: the warning has said why, and the
    // file was read to its end.
    return errors == 0 || !zurealread_client::LossTexts(damage).empty() ? kExitOk : kExitFailure;
}

// ---- thumbnails ---------------------------------------------------------------

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// Decodes a key frame and the frames after it, and scales the last picture
// to `width` pixels across.
bool DecodeRun(const VideoSetup& setup, const std::vector<std::vector<uint8_t>>& samples, int width,
               Picture& out) {
    CodecContext ctx = OpenDecoder(setup.id, ConfigureVideo, &setup);
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    Frame last(av_frame_alloc());
    if (!ctx || !packet || !frame || !last) return false;
    bool decoded = false;
    auto keep = [&](AVFrame* f) {
        av_frame_unref(last.get());
        av_frame_move_ref(last.get(), f);
        decoded = true;
    };
    std::vector<uint8_t> payload;
    for (const std::vector<uint8_t>& sample : samples) {
        if (!ToDecoderPacket(sample, payload) ||
            av_new_packet(packet.get(), static_cast<int>(payload.size())) < 0) {
            return false;
        }
        std::memcpy(packet->data, payload.data(), payload.size());
        const int sent = avcodec_send_packet(ctx.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent < 0) return false;
        Drain(ctx.get(), frame.get(), keep);
    }
    avcodec_send_packet(ctx.get(), nullptr);
    Drain(ctx.get(), frame.get(), keep);
    if (!decoded) return false;
    frame.swap(last);
    out.width = width;
    out.height = std::max(2, (frame->height * width / std::max(1, frame->width)) & ~1);
    out.rgb.assign(size_t(out.width) * out.height * 3, 0);
    SwsContext* sws = sws_getContext(frame->width, frame->height,
                                     static_cast<AVPixelFormat>(frame->format), out.width,
                                     out.height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr,
                                     nullptr);
    if (sws == nullptr) return false;
    uint8_t* dst[4] = {out.rgb.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {out.width * 3, 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    sws_freeContext(sws);
    return true;
}

// Finds the last key frame at or before a time through the preview open,
// with the frames that follow it up to that time.
// Each search seeks the preview reader (through the time index when the file
// has one; otherwise the scan reads on, or restarts for an earlier time),
// then reads frames until one lies past the time. That frame is kept for the
// next search, and so is the best key frame seen, since reading forward from
// where the last search stopped may meet no key frame of its own.
class KeyFrameFinder {
public:
    KeyFrameFinder(zuRealReadFile* f, size_t maxFrameBytes) : file(f), frameBytes(maxFrameBytes) {}

    const std::vector<std::vector<uint8_t>>* At(uint32_t ms) {
        const int64_t position = int64_t(ms) * 10000;
        zuRealReadFileSetParameter(file, PARAM_SEEK_POSITION, reinterpret_cast<uintptr_t>(&position));
        if (havePending) {
            if (pendingTs > ms) return Best(ms);
            Consider(pending, pendingTs, pendingKey, ms);
            havePending = false;
        }
        for (int frames = 0; frames < 1000000; ++frames) {
            // A preview fetch removes the frame whatever the buffer, so the
            // buffer must be large enough before the size is known.
            pending.resize(frameBytes);
            SampleRecord s = {pending.data(), 0, 0, 0, 0};
            const uint32_t code = zuRealReadTrackGetNextFramePrvw(file, nullptr, &s);
            if (code == ERR_RETRY) continue;
            if (code != ERR_NONE) break;
            pending.resize(s.size & ~ZUREALREAD_KEY_FRAME_BIT);
            pendingTs = s.timestamp;
            pendingKey = (s.size & ZUREALREAD_KEY_FRAME_BIT) != 0;
            if (pendingTs > ms) {
                havePending = true;
                break;
            }
            Consider(pending, pendingTs, pendingKey, ms);
        }
        return Best(ms);
    }

private:
    void Consider(const std::vector<uint8_t>& frame, uint32_t ts, bool key, uint32_t ms) {
        if (ts > ms) return;
        if (key && (!haveKey || ts >= keyTs)) {
            run.assign(1, frame);
            keyTs = ts;
            haveKey = true;
        } else if (haveKey && ts >= keyTs) {
            run.push_back(frame);
        }
    }
    const std::vector<std::vector<uint8_t>>* Best(uint32_t ms) const {
        return haveKey && keyTs <= ms ? &run : nullptr;
    }

    zuRealReadFile* file;
    size_t frameBytes;
    // The best key frame, then the frames after it up to the last time asked.
    std::vector<std::vector<uint8_t>> run;
    uint32_t keyTs = 0;
    bool haveKey = false;
    std::vector<uint8_t> pending;
    uint32_t pendingTs = 0;
    bool pendingKey = false;
    bool havePending = false;
};

int Thumbnails(const Options& opt) {
    std::vector<uint16_t> name;
    if (!rmdecode::WideName(opt.file, &name)) return FailText(opt.file, zurealread_client::NotUtf8Text());
    FileGuard guard;
    uint32_t code = zuRealReadFileOpenPrvw(&guard.file, name.data(), rmdecode::StdioOperations());
    if (code != ERR_NONE) return FailOpen(opt.file, name, code);
    zuRealReadTrack* track = nullptr;
    code = zuRealReadTrackOpen(&track, guard.file, 0);
    if (code != ERR_NONE) return Fail(opt.file, "no track", code);
    VideoSetup setup;
    if (!DescribeVideo(track, setup)) return Fail(opt.file, "no supported video track", ERR_FAILED);
    uint32_t durationMs = 0;
    zuRealReadFileGetParameter(guard.file, PARAM_DURATION, &durationMs);

    std::vector<uint32_t> times;
    if (opt.sheet > 0) {
        for (int i = 0; i < opt.sheet; ++i) {
            times.push_back(static_cast<uint32_t>((uint64_t(durationMs) * (2 * i + 1)) / (2 * opt.sheet)));
        }
    } else {
        times.push_back(static_cast<uint32_t>(opt.thumbnailMs));
    }
    // No compressed picture outgrows twice its raw 4:2:0 size.
    const size_t frameBytes = size_t(setup.header.width) * setup.header.height * 3 + (1 << 20);
    std::vector<Picture> pictures;
    KeyFrameFinder finder(guard.file, frameBytes);
    for (uint32_t ms : times) {
        Picture p;
        const std::vector<std::vector<uint8_t>>* run = finder.At(ms);
        // A thumbnail is the key frame itself; a sheet cell is the picture
        // at its time, decoded on from that key frame, so that cells closer
        // together than the key frames still show distinct moments.
        if (run == nullptr) {
            std::fprintf(stderr, "rmdecode: %s: no key frame at or before %u ms\n", opt.file.c_str(), ms);
            return 1;
        }
        const std::vector<std::vector<uint8_t>> keyOnly(run->begin(), run->begin() + 1);
        if (!DecodeRun(setup, opt.sheet > 0 ? *run : keyOnly, opt.width, p)) {
            std::fprintf(stderr, "rmdecode: %s: no key frame decoded at %u ms\n", opt.file.c_str(), ms);
            return 1;
        }
        pictures.push_back(std::move(p));
    }
    if (pictures.size() == 1) {
        return WritePng(opt.imageOut, pictures[0].rgb.data(), pictures[0].width, pictures[0].height)
                   ? kExitOk
                   : FailText(opt.imageOut, "cannot write the picture");
    }
    // A contact sheet: a grid in time order, left to right, top to bottom.
    constexpr int kGap = 4;
    const int columns = static_cast<int>(std::ceil(std::sqrt(double(pictures.size()))));
    const int rows = static_cast<int>((pictures.size() + columns - 1) / columns);
    const int cellW = pictures[0].width;
    const int cellH = pictures[0].height;
    const int sheetW = columns * cellW + (columns + 1) * kGap;
    const int sheetH = rows * cellH + (rows + 1) * kGap;
    std::vector<uint8_t> sheet(size_t(sheetW) * sheetH * 3, 32);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const int x0 = kGap + static_cast<int>(i % columns) * (cellW + kGap);
        const int y0 = kGap + static_cast<int>(i / columns) * (cellH + kGap);
        const Picture& p = pictures[i];
        for (int y = 0; y < std::min(cellH, p.height); ++y) {
            std::memcpy(sheet.data() + (size_t(y0 + y) * sheetW + x0) * 3,
                        p.rgb.data() + size_t(y) * p.width * 3, size_t(std::min(cellW, p.width)) * 3);
        }
    }
    return WritePng(opt.imageOut, sheet.data(), sheetW, sheetH) ? kExitOk : FailText(opt.imageOut, "cannot write the picture");
}

#ifndef ZUREALREAD_VERSION
#define ZUREALREAD_VERSION "unknown"
#endif

const char kSynopsis[] =
    "usage: rmdecode FILE [--video out.y4m] [--audio out.wav] [--md5 out.txt] [--times out.txt]\n"
    "       rmdecode FILE --thumbnail MS -o thumb.png [--width W]\n"
    "       rmdecode FILE --sheet N -o sheet.png [--width W]\n"
    "       rmdecode --version\n";

void Help() {
    std::fputs(kSynopsis, stdout);
    std::fputs(
        "Decodes what zurealread delivers with libavcodec's decoders.\n"
        "\n"
        "  --times FILE  one line per decoded picture or audio frame, in the order\n"
        "                the decoder gives them out: its kind and its presentation\n"
        "                time in ms (video frames go in with their decoding and\n"
        "                presentation times, so pictures come out as they are shown)\n"
        "\n"
        "Exit status: 0 the file was read to its end, also when it is cut inside a\n"
        "sample or the library passed over damaged bytes: then one warning line\n"
        "on stderr says so, e.g.\n"
        "  rmdecode: x.rm: warning: damaged: the scan passed over 4096 bytes that\n"
        "  hold no packet, at 1 place; read the rest to the end\n"
        "(frames that refer to a lost one may fail to decode: counted, not failed).\n"
        "1 the file cannot be read, or a sample of an undamaged file did not\n"
        "decode, with one line on stderr that names the file, e.g.\n"
        "  rmdecode: x.rm: not a RealMedia file (ERR_FAILED)\n"
        "2 wrong usage.\n",
        stdout);
}

// A usage error: the reason, then the synopsis, on stderr.
int UsageError(const std::string& reason) {
    std::fprintf(stderr, "rmdecode: %s\n%s", reason.c_str(), kSynopsis);
    return kExitUsage;
}

bool ParseNumber(const std::string& s, long limit, long* out) {
    if (s.empty() || s.size() > 10) return false;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > limit) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string v;
        auto value = [&]() {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        long n = 0;
        if (a == "--help" || a == "-h") {
            Help();
            return kExitOk;
        } else if (a == "--version") {
            std::printf("rmdecode (zurealread) %s\n", ZUREALREAD_VERSION);
            return kExitOk;
        } else if (a == "--video") {
            if (!value()) return UsageError("--video wants a file name");
            opt.videoOut = v;
        } else if (a == "--audio") {
            if (!value()) return UsageError("--audio wants a file name");
            opt.audioOut = v;
        } else if (a == "--md5") {
            if (!value()) return UsageError("--md5 wants a file name");
            opt.md5Out = v;
        } else if (a == "--times") {
            if (!value()) return UsageError("--times wants a file name");
            opt.timesOut = v;
        } else if (a == "--thumbnail") {
            if (!value() || !ParseNumber(v, 0x7FFFFFFF, &n)) return UsageError("--thumbnail wants a time in ms");
            opt.thumbnailMs = n;
        } else if (a == "--sheet") {
            if (!value() || !ParseNumber(v, 1000, &n) || n == 0) return UsageError("--sheet wants a count from 1 to 1000");
            opt.sheet = int(n);
        } else if (a == "-o") {
            if (!value()) return UsageError("-o wants a file name");
            opt.imageOut = v;
        } else if (a == "--width") {
            if (!value() || !ParseNumber(v, 8192, &n)) return UsageError("--width wants a width in pixels up to 8192");
            opt.width = std::max(16, int(n) & ~1);
        } else if (!a.empty() && a[0] == '-') {
            return UsageError("unknown option '" + a + "'");
        } else if (!opt.file.empty()) {
            return UsageError("one FILE at most");
        } else {
            opt.file = a;
        }
    }
    if (opt.file.empty()) return UsageError("no FILE");
    if (opt.thumbnailMs >= 0 || opt.sheet > 0) {
        if (opt.imageOut.empty()) return UsageError("a thumbnail or a sheet wants -o FILE");
        return Thumbnails(opt);
    }
    return DecodeAll(opt);
}
