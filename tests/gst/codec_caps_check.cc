// codec_caps_check [FOURCC...]   (default: every codec below)
//
// The codecs Debian's ffmpeg cannot write into RealMedia (RealVideo 3 and 4,
// 28.8, cook, ATRAC3, Sipro, AAC): for each, a writer-built file with the
// codec header a real file of that codec carries, played through
// `filesrc ! zurmdemux ! DECODER ! fakesink` with the libav decoder a player
// would get for it. What is checked is what the demuxer decides: that the
// decoder accepts the caps and opens with what they carry (a decoder that
// refuses either ends the pipeline in not-negotiated), and that every
// sample reaches it. The payloads are noise, which most decoders cannot
// decode: a decoder that opened and then found nothing to decode ends in a
// decoding error at EOS, which passes. AAC carries real (silent) frames and
// must decode them. The files go to a temporary folder, removed at
// the end. One line per codec; exit 0 when every codec passed, 1 otherwise,
// 2 when the files cannot be written.
#include <glib/gstdio.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "support/rm_writer.h"

namespace {

using namespace zutest;

struct Codec {
    const char* name;
    const char* decoder;
    bool video;
    Bytes typeSpecific;
    // Audio: a row of F bytes a packet (interleaved, h > 1), a unit table
    // (AAC), or a plain frame (version 4 with h = 1).
    enum class Payload { Rows, Units, Frames, VideoFrames } payload;
    uint32_t bytes;  // a row's or frame's size
    Bytes unit = {};  // Units: each access unit
};

Ra5Params Interleaved(const char* fourCC, uint16_t channels, uint16_t rate, uint16_t rowBytes,
                      uint16_t unitBytes, uint16_t flavor, Bytes codecData) {
    Ra5Params p;
    p.fourCC = fourCC;
    p.interleaver = std::string(fourCC) == "sipr" ? "sipr" : "genr";
    p.codecFlavor = flavor;
    p.subPacketHeight = 4;
    p.frameSize = rowBytes;
    p.subPacketSize = unitBytes;
    p.codedFrameSize = unitBytes;
    p.sampleRate = rate;
    p.actualSampleRate = rate;
    p.channels = channels;
    p.bytesPerMinute = 60u * 1000u * rowBytes / 40u;  // a row each 40 ms
    p.codecData = std::move(codecData);
    return p;
}

std::vector<Codec> Codecs() {
    std::vector<Codec> out;
    auto video = [&](const char* fourCC, const char* decoder, Bytes codecData) {
        RvParams p;
        p.fourCC = fourCC;
        p.width = 176;
        p.height = 144;
        p.codecData = std::move(codecData);
        out.push_back({fourCC, decoder, true, RvTypeSpecific(p), Codec::Payload::VideoFrames, 400});
    };
    // The codec data: sub-format, then the format word with the version in
    // its top byte; RealVideo 3 follows it with the sizes a frame may be
    // resampled to (one pair here).
    video("RV30", "avdec_rv30", {0x10, 0x00, 0x30, 0x00, 0x30, 0x20, 0x20, 0x02, 0x16, 0x12});
    video("RV40", "avdec_rv40", {0x01, 0x08, 0x10, 0x00, 0x40, 0x00, 0x00, 0x00});

    // cook: version 1.0.1 (mono), 256 samples a frame, 12 sub-bands.
    out.push_back({"cook", "avdec_cook", false,
                   Ra5TypeSpecific(Interleaved("cook", 1, 8000, 40, 20, 0,
                                               {0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x0C})),
                   Codec::Payload::Rows, 40});
    // ATRAC3: version 4, 2 x 1024 samples a frame, the encoder delay, the
    // joint-stereo coding mode; 192-byte frames (66 kbit/s).
    out.push_back({"atrc", "avdec_atrac3", false,
                   Ra5TypeSpecific(Interleaved("atrc", 2, 44100, 384, 192, 0,
                                               {0x00, 0x00, 0x00, 0x04, 0x08, 0x00, 0x08, 0x8E, 0x00, 0x12})),
                   Codec::Payload::Rows, 384});
    // Sipro, flavor 1: 19-byte frames.
    out.push_back({"sipr", "avdec_sipr", false,
                   Ra5TypeSpecific(Interleaved("sipr", 1, 8000, 38, 19, 1, {})), Codec::Payload::Rows, 38});
    // AAC: the configuration after its type byte (an AudioSpecificConfig:
    // LC, 44.1 kHz, stereo), two access units a packet, each the frame an
    // AAC encoder writes for stereo silence.
    {
        Ra5Params p;
        p.codecData = {0x02, 0x12, 0x10};
        out.push_back({"raac", "avdec_aac", false, Ra5TypeSpecific(p), Codec::Payload::Units, 0,
                       {0x21, 0x10, 0x04, 0x60, 0x8C, 0x1C}});
    }
    // 28.8: version 4, 38-byte frames, one a packet.
    {
        Ra4Params p;
        p.codedFrameSize = 38;
        p.frameSize = 38;
        p.codecFlavor = 2;
        p.bytesPerMinute = 60u * 1000u * 38u / 40u;  // a frame each 40 ms
        out.push_back({"28_8", "avdec_real_288", false, Ra4TypeSpecific(p), Codec::Payload::Frames, 38});
    }
    return out;
}

// 48 packets of the codec's stream, 40 ms apart (a whole number of
// super-blocks): the file and the samples it holds.
Bytes WriteFile(const Codec& c, uint32_t* samples) {
    constexpr uint32_t kMs = 48 * 40;
    RmWriter w;
    w.FileHeader().Prop(PropWithDuration(kMs));
    w.Mdpr(MdprOf(0, c.video ? kMimeRealVideo : kMimeRealAudio, c.typeSpecific, kMs));
    w.BeginData();
    *samples = 0;
    uint32_t seed = 1;
    for (uint32_t ms = 0; ms < kMs; ms += 40) {
        const bool key = c.video ? ms % 400 == 0 : c.payload != Codec::Payload::Rows || ms % 160 == 0;
        const PacketParams h = PacketOf(0, ms, key ? 0x02 : 0);
        switch (c.payload) {
            case Codec::Payload::VideoFrames:
                w.Packet(h, VideoWholeFrame(Pattern(c.bytes, static_cast<uint8_t>(seed++))));
                *samples += 1;
                break;
            case Codec::Payload::Rows:  // h rows make h frames
                // Each frame is two decoder units (every row here is two
                // sub-packets), a buffer each.
                w.Packet(h, Pattern(c.bytes, static_cast<uint8_t>(seed++)));
                *samples += 2;
                break;
            case Codec::Payload::Units:
                w.Packet(h, AudioUnitsPayload({c.unit, c.unit}));
                *samples += 2;
                break;
            case Codec::Payload::Frames: {
                // A first byte of 0x80 or more cannot begin a unit table.
                Bytes frame = Pattern(c.bytes, static_cast<uint8_t>(seed++));
                frame[0] |= 0x80;
                w.Packet(h, frame);
                *samples += 1;
                break;
            }
        }
    }
    w.EndData();
    return w.Build();
}

GstPadProbeReturn CountBuffer(GstPad*, GstPadProbeInfo*, gpointer count) {
    static_cast<std::atomic<uint32_t>*>(count)->fetch_add(1, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

// Plays the file; an empty answer means it passed.
std::string Play(const Codec& c, const std::string& path, uint32_t samples, std::string* caps,
                 uint32_t* decoded) {
    gchar* location = g_strescape(path.c_str(), nullptr);
    gchar* description = g_strdup_printf("filesrc location=\"%s\" ! zurmdemux ! %s name=decoder ! fakesink",
                                         location, c.decoder);
    g_free(location);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description, &error);
    g_free(description);
    if (pipeline == nullptr || error != nullptr) {
        std::string why = error != nullptr ? error->message : "no pipeline";
        if (error != nullptr) g_error_free(error);
        if (pipeline != nullptr) gst_object_unref(pipeline);
        return why;
    }
    GstElement* decoder = gst_bin_get_by_name(GST_BIN(pipeline), "decoder");
    GstPad* sink = gst_element_get_static_pad(decoder, "sink");
    GstPad* source = gst_element_get_static_pad(decoder, "src");
    std::atomic<uint32_t> buffers{0};
    std::atomic<uint32_t> outputs{0};
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, CountBuffer, &buffers, nullptr);
    gst_pad_add_probe(source, GST_PAD_PROBE_TYPE_BUFFER, CountBuffer, &outputs, nullptr);

    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    std::string why;
    if (msg == nullptr) {
        why = "no EOS after 60 s";
    } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* e = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(msg, &e, &debug);
        const bool nothingDecoded = GST_MESSAGE_SRC(msg) == GST_OBJECT(decoder) &&
                                    g_error_matches(e, GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE) &&
                                    outputs.load() == 0;
        if (!nothingDecoded || !c.unit.empty()) {
            why = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(msg))) + ": " + e->message +
                  (debug != nullptr ? std::string(" (") + debug + ")" : std::string());
        }
        g_error_free(e);
        g_free(debug);
    }
    if (GstCaps* current = gst_pad_get_current_caps(sink)) {
        gchar* text = gst_caps_to_string(current);
        *caps = text;
        g_free(text);
        gst_caps_unref(current);
    }
    if (why.empty() && caps->empty()) why = "the decoder's input has no caps";
    if (why.empty() && buffers.load() != samples) {
        why = std::to_string(buffers.load()) + " buffers reached the decoder, " + std::to_string(samples) +
              " samples in the file";
    }
    if (why.empty() && !c.unit.empty() && outputs.load() == 0) why = "nothing decoded";
    *decoded = outputs.load();
    if (msg != nullptr) gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(source);
    gst_object_unref(sink);
    gst_object_unref(decoder);
    gst_object_unref(pipeline);
    return why;
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    gchar* dir = g_dir_make_tmp("zurealread-caps-XXXXXX", nullptr);
    if (dir == nullptr) {
        std::fprintf(stderr, "codec_caps_check: cannot make a temporary folder\n");
        return 2;
    }
    int status = 0;
    for (const Codec& c : Codecs()) {
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i) wanted = wanted || std::string(argv[i]) == c.name;
        if (!wanted) continue;
        uint32_t samples = 0;
        const Bytes file = WriteFile(c, &samples);
        const std::string path = std::string(dir) + "/" + c.name + ".rm";
        if (!g_file_set_contents(path.c_str(), reinterpret_cast<const gchar*>(file.data()),
                                 static_cast<gssize>(file.size()), nullptr)) {
            std::fprintf(stderr, "%s: cannot write\n", path.c_str());
            status = 2;
            break;
        }
        std::string caps;
        uint32_t decoded = 0;
        const std::string why = Play(c, path, samples, &caps, &decoded);
        g_remove(path.c_str());
        if (why.empty()) {
            std::printf("%s: %s opened with %s; %u samples in, %u buffers out\n", c.name, c.decoder,
                        caps.c_str(), samples, decoded);
        } else {
            std::printf("%s: FAILED through %s: %s\n", c.name, c.decoder, why.c_str());
            if (!caps.empty()) std::printf("  caps %s\n", caps.c_str());
            status = 1;
        }
    }
    g_rmdir(dir);
    g_free(dir);
    return status;
}
