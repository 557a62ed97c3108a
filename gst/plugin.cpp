// The plugin: one element, zurmdemux, ranked just above the primary rank
// so that decodebin and playbin pick it over any other RealMedia demuxer
// installed beside it.
#include <gst/gst.h>

#include "zurmdemux.h"

namespace {

gboolean PluginInit(GstPlugin* plugin) {
    return gst_element_register(plugin, "zurmdemux", GST_RANK_PRIMARY + 1, ZU_TYPE_RM_DEMUX);
}

}  // namespace

// The license is the project's (LICENSE at the root). The origin is a URL
// where the project can be had; it has none yet, so the field says what
// GStreamer's own builds say without one.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zurealread,
                  "RealMedia demuxing through zurealread", PluginInit, ZUREALREAD_GST_VERSION,
                  "MIT", "zurealread", "Unknown package origin")
