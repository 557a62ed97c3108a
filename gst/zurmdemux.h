// zurmdemux: a GStreamer demuxer element for RealMedia files on zurealread.
//
// One sink pad, pulled at random (the library reads the file through
// gst_pad_pull_range, see pull_file_operations.h), and a sometimes-pad per
// track, video_%u and audio_%u, added once the file has opened. One
// streaming task on the sink pad pushes both tracks in timestamp order.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define ZU_TYPE_RM_DEMUX (zu_rm_demux_get_type())
G_DECLARE_FINAL_TYPE(ZuRmDemux, zu_rm_demux, ZU, RM_DEMUX, GstElement)

G_END_DECLS
