/* gst_play_check ELEMENT FILE
 *
 * Runs `filesrc location=FILE ! ELEMENT ! fakesink` to its end and says how
 * it ended: exit 0 at EOS, 1 on an error message (printed), 2 on bad usage.
 * It reads the bus itself, so that an error posted while the pipeline is
 * still changing state is never lost, as it can be to gst-launch-1.0. A run
 * that never ends is for the caller's timeout to catch.
 */
#include <gst/gst.h>
#include <stdio.h>

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc != 3) {
        fprintf(stderr, "usage: gst_play_check ELEMENT FILE\n");
        return 2;
    }
    /* As gst-launch-1.0 builds it: the first pad the demuxer adds goes to
     * the sink, the others stay unlinked. */
    gchar* location = g_strescape(argv[2], NULL);
    gchar* description = g_strdup_printf("filesrc location=\"%s\" ! %s ! fakesink", location, argv[1]);
    GError* parseError = NULL;
    GstElement* pipeline = gst_parse_launch(description, &parseError);
    g_free(description);
    g_free(location);
    if (pipeline == NULL || parseError != NULL) {
        fprintf(stderr, "gst_play_check: %s\n", parseError != NULL ? parseError->message : "no pipeline");
        return 2;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    int status = 0;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* error = NULL;
        gst_message_parse_error(msg, &error, NULL);
        fprintf(stderr, "%s: %s\n", argv[2], error->message);
        g_error_free(error);
        status = 1;
    }
    gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return status;
}
