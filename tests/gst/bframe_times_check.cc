// bframe_times_check
//
// RealVideo 3 and 4 with B-frames through the element: a writer-built file
// of each (tests/support/realvideo_files.h) played through
// `filesrc ! zurmdemux ! fakesink`, and every buffer's DTS and PTS taken
// at the sink. The buffers come in decoding order; each must carry the
// frame's stamp as its DTS and its presentation time (what ffprobe shows
// for the file) as its PTS. Exit 0 when both files pass, 1 otherwise, 2
// when the files cannot be written.
#include <glib/gstdio.h>
#include <gst/gst.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "support/realvideo_files.h"

namespace {

using namespace zutest;

// Builds an RV40 file and then an RV30 one in a temporary folder, runs each through a pipeline of
// its own and compares what reached the sink with the tables kBFrameStampMs and
// kBFramePresentationMs. Check owns the pipeline and keeps a Times on its stack; OnBuffer appends
// to it on the streaming thread, and Check reads it back after the pipeline has gone to NULL. main
// turns each answer string into a line of output and the exit status.
struct Times {
    std::mutex lock;  // the sink's streaming thread appends
    std::vector<std::pair<GstClockTime, GstClockTime>> dtsPts;
};

// Buffers arrive one by one or in lists.
GstPadProbeReturn OnBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* times = static_cast<Times*>(data);
    std::lock_guard<std::mutex> guard(times->lock);
    // The type is a bit mask, and it tells whether the probe's data is a list or a single buffer,
    // so it must be tested before either accessor is used.
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
            GstBuffer* buffer = gst_buffer_list_get(list, i);
            times->dtsPts.emplace_back(GST_BUFFER_DTS(buffer), GST_BUFFER_PTS(buffer));
        }
    } else {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        times->dtsPts.emplace_back(GST_BUFFER_DTS(buffer), GST_BUFFER_PTS(buffer));
    }
    return GST_PAD_PROBE_OK;
}

// Plays the file; an empty answer means it passed.
std::string Check(const std::string& path) {
    // Escapes quotes and backslashes, so that the path survives inside the quoted string that
    // gst_parse_launch reads.
    gchar* location = g_strescape(path.c_str(), nullptr);
    gchar* description = g_strdup_printf("filesrc location=\"%s\" ! zurmdemux ! fakesink name=sink", location);
    g_free(location);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description, &error);
    g_free(description);
    // gst_parse_launch may return a pipeline and set an error as well, so either one fails the
    // check and each is released on its own.
    if (pipeline == nullptr || error != nullptr) {
        std::string why = error != nullptr ? error->message : "no pipeline";
        if (error != nullptr) g_error_free(error);
        if (pipeline != nullptr) gst_object_unref(pipeline);
        return why;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    Times times;
    // Attached before the pipeline starts, so that the first buffer is recorded too.
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), OnBuffer,
                      &times, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Blocks until EOS, an error or the timeout; a timeout gives a null message, which is why the
    // unref below is guarded.
    GstMessage* msg =
        gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    std::string why;
    if (msg == nullptr) {
        why = "no EOS after 60 s";
    } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* e = nullptr;
        gst_message_parse_error(msg, &e, nullptr);
        why = e->message;
        g_error_free(e);
    }
    if (msg != nullptr) gst_message_unref(msg);
    gst_object_unref(bus);
    // Stops the streaming thread, so the list is complete and the probe no longer touches the
    // local Times when this function returns. An element must also be in NULL before its last
    // reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    if (why.empty()) {
        std::lock_guard<std::mutex> guard(times.lock);
        // A wrong count sets why, which keeps the loop below from starting; the tables are thus
        // read at indexes 0 to 15.
        if (times.dtsPts.size() != 16) why = std::to_string(times.dtsPts.size()) + " buffers, 16 frames in the file";
        for (size_t i = 0; why.empty() && i < times.dtsPts.size(); ++i) {
            // The tables are in milliseconds and GstClockTime in nanoseconds: 40 becomes
            // 40,000,000. The comparison is exact, with no rounding allowed.
            const GstClockTime dts = GstClockTime(kBFrameStampMs[i]) * GST_MSECOND;
            const GstClockTime pts = GstClockTime(kBFramePresentationMs[i]) * GST_MSECOND;
            // The first mismatch fills why and so ends the loop. A buffer without a stamp carries
            // GST_CLOCK_TIME_NONE, which fails here and shows up as 18446744073709 ms.
            if (times.dtsPts[i].first != dts || times.dtsPts[i].second != pts) {
                why = "buffer " + std::to_string(i) + ": DTS " + std::to_string(times.dtsPts[i].first / GST_MSECOND) +
                      " ms, PTS " + std::to_string(times.dtsPts[i].second / GST_MSECOND) + " ms; the frame's stamp is " +
                      std::to_string(kBFrameStampMs[i]) + " ms, its presentation time " +
                      std::to_string(kBFramePresentationMs[i]) + " ms";
            }
        }
    }
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return why;
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    gchar* dir = g_dir_make_tmp("zurealread-bframes-XXXXXX", nullptr);
    if (dir == nullptr) {
        std::fprintf(stderr, "bframe_times_check: cannot make a temporary folder\n");
        return 2;
    }
    int status = 0;
    for (const bool rv30 : {false, true}) {
        const char* name = rv30 ? "RV30" : "RV40";
        const Bytes file = BFrameFile(rv30, BFrameStream());
        const std::string path = std::string(dir) + "/" + name + ".rm";
        if (!g_file_set_contents(path.c_str(), reinterpret_cast<const gchar*>(file.data()),
                                 static_cast<gssize>(file.size()), nullptr)) {
            std::fprintf(stderr, "%s: cannot write\n", path.c_str());
            // A write failure ends the run, and its 2 replaces a 1 left by an earlier file; a
            // failed check sets 1 and lets the next file run.
            status = 2;
            break;
        }
        const std::string why = Check(path);
        // Removed whatever the result, because g_rmdir at the end can delete an empty folder only.
        g_remove(path.c_str());
        if (why.empty()) {
            std::printf("%s: 16 buffers in decoding order, each with the frame's stamp as DTS and its presentation time as PTS\n", name);
        } else {
            std::printf("%s: FAILED: %s\n", name, why.c_str());
            status = 1;
        }
    }
    g_rmdir(dir);
    g_free(dir);
    return status;
}
