/*
 * zurealread: a demultiplexer for RealMedia files (.rm, .rmvb).
 *
 * The library parses the container, keeps at most one RealAudio and one
 * RealVideo stream, scans the DATA chunk on a background thread to learn
 * where every packet lies, and hands out decoder-ready compressed samples by
 * index, by time and by key-frame navigation. It never touches the file
 * itself: every byte comes through the caller's FileOperations callbacks.
 *
 * Units at this boundary: sample timestamps are milliseconds; track durations
 * and seek positions are 64-bit counts of 100 ns (1 ms = 10 000); the
 * file-level PARAM_DURATION is milliseconds. File offsets are 32-bit, so
 * files are limited to 4 GB less one byte. File names are zero-terminated
 * strings of 16-bit wide characters (UTF-16 code units).
 *
 * Threads: the audio and the video track of one file may be read from two
 * threads at once. zuRealReadFileClose must not overlap any other call on the
 * same file or its tracks. No function throws.
 */
#ifndef ZUREALREAD_H
#define ZUREALREAD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZUREALREAD_NOEXCEPT noexcept
extern "C" {
#else
#define ZUREALREAD_NOEXCEPT
#endif

#if defined(_WIN32)
#if defined(ZUREALREAD_BUILDING)
#define ZUREALREAD_API __declspec(dllexport)
#elif defined(ZUREALREAD_STATIC)
#define ZUREALREAD_API
#else
#define ZUREALREAD_API __declspec(dllimport)
#endif
#else
#define ZUREALREAD_API __attribute__((visibility("default")))
#endif

/* ------------------------------------------------------------------------ */
/* Return codes. 0 is success; every error has the top byte 0x83.           */
/* ------------------------------------------------------------------------ */

/* Success. */
#define ERR_NONE 0x00000000u
/* A null handle or record, a missing header or track, or a failed allocation
 * of the reader object. */
#define ERR_INVALID_ARG 0x83000001u
/* The parameter ID is not answered at this level, or the data it needs are
 * absent (for example an audio parameter on a track without a header). */
#define ERR_WRONG_PARAM_ID 0x83000002u
/* No further sample: the scan ended before the requested entry, or a read of
 * sample data failed or delivered fewer bytes than the sample holds. */
#define ERR_END_OF_STREAM 0x83000004u
/* Not available yet: the entry is not scanned yet, or a file callback asked
 * to try again. Nothing moved: ask again later with the same record.
 * One scanner reads both tracks when they share a DATA chunk (the usual
 * case), and it stops queueing while a track's queue spans five minutes
 * that nobody consumes: a player that reads one track only must disable
 * the other (PARAM_DISABLE_TRACK), or the track it reads answers ERR_RETRY
 * for ever once it is five minutes ahead. */
#define ERR_RETRY 0x83000005u
/* The file cannot be opened, or a track index is out of range. */
#define ERR_UNAVAILABLE 0x83000007u
/* Any other failure: headers not parsed, scanning not started, a by-time
 * request beyond the end of the scanned data, a sample already given back
 * (by index: older than the oldest held; by time: at or before a given-back
 * sample's time). */
#define ERR_FAILED 0x8300FFFFu

/* ------------------------------------------------------------------------ */
/* Parameter IDs. A get writes 32-bit words through the pointer it is given. */
/* ------------------------------------------------------------------------ */

/* File, get: the number of tracks (0 to 2). */
#define PARAM_TRACK_COUNT 0x43000001u
/* File, get: one word, the duration in ms.
 * Track, get: two words, the 64-bit duration in 100 ns units, low word first. */
#define PARAM_DURATION 0x40000008u
/* File, set: the value is a pointer to an int64_t position T in 100 ns
 * units; a negative position seeks to 0, one of 2^32 ms or more seeks past
 * the end (as 2^32 - 1 ms does). The seek lands at L, the time of
 * the last video key frame at or before T (the first key frame when none
 * precedes it; T itself in a file without video), with or without an index
 * in the file: when it returns, sample 0 of the video track is that key
 * frame, sample 0 of the audio track is the sample that plays at L (for
 * interleaved audio, the first sample of its interleave block), and every
 * sample after them follows in order. Audio whose packets are all stamped
 * alike (no timestamp says which sample plays at L) begins with the packet
 * written just before the landing key frame. Reading each track from index
 * 0 is the simple way to go on after a seek. */
#define PARAM_SEEK_POSITION 0x43000014u
/* Audio track, get: three words: sample rate, channels, bits per sample. */
#define PARAM_AUDIO_FORMAT 0x40000001u
/* Audio track, get: channels. */
#define PARAM_AUDIO_CHANNELS 0x40000002u
/* Audio track, get: sample rate in Hz. */
#define PARAM_AUDIO_SAMPLE_RATE 0x40000003u
/* Video track, get: two words: width, height. */
#define PARAM_VIDEO_SIZE 0x40000004u
/* Video track, get: width in pixels. */
#define PARAM_VIDEO_WIDTH 0x40000005u
/* Video track, get: height in pixels. */
#define PARAM_VIDEO_HEIGHT 0x40000006u
/* Track, get: the pointer is a CodecHeaderRequest. The record written is an
 * AudioCodecHeader or a VideoCodecHeader followed by the codec data. Without
 * a parsed header the audio track answers ERR_WRONG_PARAM_ID and the video
 * track ERR_NONE with nothing written. */
#define PARAM_CODEC_HEADER 0x40000007u
/* Video track, get: frames per second, integer part. */
#define PARAM_VIDEO_FRAME_RATE 0x40000009u
/* Track, get: ZUREALREAD_CODEC_TYPE_AUDIO or ZUREALREAD_CODEC_TYPE_VIDEO. */
#define PARAM_CODEC_TYPE 0x43000004u
/* Track, get: the codec FourCC, its four bytes read big-endian (the first
 * byte is the most significant). */
#define PARAM_CODEC_FOURCC 0x43000005u
/* Audio track, get: average bytes per second. */
#define PARAM_BYTE_RATE 0x43000009u
/* Track, set with value 0: remember the timestamp of the newest queued entry
 * (0 when the queue is empty); set with value 1: clear it to 0; any other
 * value leaves it. Get: the remembered value. */
#define PARAM_TIME_MARK 0x43000020u
/* Track, set, any value: the scanner stops queueing packets for this track.
 * Nothing enables it again. A player that does not read a track (no decoder
 * for it, say) disables it: see ERR_RETRY. It may do so at any time, also
 * once that track's queue is full: the scanner stops waiting for it within
 * one throttle pass (100 ms). */
#define PARAM_DISABLE_TRACK 0x43000021u
/* Track, get: the pointer is an IndexEntryRecord. The file's index (its
 * INDX chunks) as read at the open for this track: count is always
 * written, 0 when the file indexes nothing of the track; when index is
 * below count, that entry's timestamp and offset are written and the
 * answer is ERR_NONE, otherwise ERR_FAILED and they are left as they were.
 * The entries are as the file stores them, unchecked against the data; a
 * seek never depends on them being right. ERR_INVALID_ARG for a null
 * pointer. */
#define PARAM_INDEX_ENTRY 0x43000022u
/* Track, get: one word, the stream's average bit rate in bits per second
 * as its media properties (MDPR) state it; for a multirate stream, that of
 * the stream the track reads. 0 when the header gives none. */
#define PARAM_BIT_RATE 0x43000023u

/* Audio track, set with a ZUREALREAD_AUDIO_LAYOUT_* value: how the samples
 * of the track are laid out from then on; get: the layout in force. Either
 * way a sample is one frame of the stream (one packet's worth of bytes) and
 * the sample indices stay what they were; only the bytes inside the samples
 * of an interleaved stream, and of Sipro, change.
 *   PATTERN:  each frame cut from its super-block through the header's
 *             interleave pattern (its own, or the generic one), whatever
 *             the codec. The default, where the header gives a usable
 *             pattern.
 *   DECODERS: the bytes the codec's decoders take (libavcodec's and the
 *             GStreamer elements built on them), chosen by the header's
 *             interleaver name: "genr" (cook, ATRAC3) as PATTERN; "Int4"
 *             (28.8) each unit position of the rows in turn, units of the
 *             coded frame size; "sipr" the rows in file order with Sipro's
 *             fixed reordering; "Int0" the rows as they stand. Use it to
 *             feed those decoders; it is the default where PATTERN cannot
 *             cut the stream (an interleaved version-4 header without a
 *             sub-packet size).
 * ERR_FAILED when the header cannot be cut in that layout (an unknown
 * interleaver name, a unit that does not divide the frame), the layout
 * unchanged; ERR_INVALID_ARG for another value; ERR_WRONG_PARAM_ID on a
 * track without a header. */
#define PARAM_AUDIO_LAYOUT 0x43000040u
#define ZUREALREAD_AUDIO_LAYOUT_PATTERN 0u
#define ZUREALREAD_AUDIO_LAYOUT_DECODERS 1u
/* Audio track, get: in the layout in force, the bytes a decoder takes as one
 * input packet: a sample holds a whole number of them, to be handed over
 * one by one (a decoder given several at once may decode them differently,
 * and a damaged one costs only itself). 0: hand each sample over whole.
 * In DECODERS: the sub-packet size for "genr", the coded frame size for
 * "Int4", the flavour's frame size for "sipr". */
#define PARAM_AUDIO_UNIT_SIZE 0x43000041u

/* Video track, set with 1: every sample written from then on carries the
 * time at which its frame is shown, in ms, in
 * VideoSampleHeader.presentationTime; with 0 (the default) that word is 0,
 * as it always was. Get: one word, the setting. ERR_INVALID_ARG for
 * another value; an audio track answers ERR_WRONG_PARAM_ID.
 * Samples come in decoding order, each with its stamp (timestamp). In
 * RealVideo 3 and 4 a bidirectionally predicted frame (a B-frame) is shown
 * before the reference frame decoded just before it: its presentation time
 * is that frame's stamp, as the file gives it, less the difference of the
 * two frames' 13-bit time fields (their own header's), taken modulo 8192;
 * 0 should that fall before 0. Every other frame, a B-frame with no
 * reference frame before it, and every frame of other codecs, is shown at
 * its timestamp. A decoder takes the timestamp as the decoding time and
 * the presentation time as the presentation time. */
#define PARAM_PRESENTATION_TIMES 0x43000050u

/* Track, get: three words about the codec header the track was built
 * from. A stream's type-specific data may hold several headers, one for
 * each of its rules (an "MLTI" table); the track is built from the one its
 * stream's selected rule names, or from the first. A track made from a
 * logical (multirate) stream has a selected rule: the last rule of the
 * logical stream's rule map, the one that chooses its physical stream; any
 * other track has none. The words: the number of headers the data hold (1
 * for data that are one header; 0 for a table that cannot be read, which
 * leaves the track without a header), the index of the one in use (0 is
 * the first), and the rule whose entry named it, 0xFFFFFFFF when no rule
 * did (none is selected, or the table has no such rule or names no header
 * it holds). ERR_INVALID_ARG for a null pointer. */
#define PARAM_HEADER_CHOICE 0x43000051u

/* File, get: the title, author, copyright and comment texts of the file's
 * content description (the first CONT chunk). The pointer is a
 * CodecHeaderRequest: buffer in (null to learn only the size), size out, the
 * byte count of the text. With a buffer, exactly size bytes are written: the
 * text as the file stores it, no terminator added, no character set
 * converted; the caller supplies at least size bytes, as it learned with a
 * null buffer first. ERR_WRONG_PARAM_ID, nothing written, when the file has
 * no content description, or its field is missing or its length runs past
 * the chunk (the fields before it are still answered). A present field of
 * length 0 answers ERR_NONE with size 0. ERR_INVALID_ARG for a null pointer.
 * zuRealReadOMAFileOpen reads no content description. */
#define PARAM_TITLE 0x43000031u
#define PARAM_AUTHOR 0x43000032u
#define PARAM_COPYRIGHT 0x43000033u
#define PARAM_COMMENT 0x43000034u

/* File, get: the pointer is a DamageReport, written whole: what the scans
 * have met so far in the DATA chunks (see DamageReport). The counts grow as
 * the background scan goes on; a part scanned again after a seek counts
 * once. A headers-only file answers zeros. */
#define PARAM_DAMAGE_REPORT 0x43000030u
/* File, get: the pointer is a DamageDetails, whose size the caller sets
 * first (see DamageDetails): all that PARAM_DAMAGE_REPORT says, and what
 * the header walk and the frames lost. The header damage is known once the
 * open has returned, with every open; the rest grows as the scans go on,
 * as for PARAM_DAMAGE_REPORT. ERR_INVALID_ARG, nothing written, for a null
 * pointer or a size below 4. */
#define PARAM_DAMAGE_DETAILS 0x43000035u

/* Answers of PARAM_CODEC_TYPE and TrackInfoRecord.codecType. */
#define ZUREALREAD_CODEC_TYPE_AUDIO 0x04000000u
#define ZUREALREAD_CODEC_TYPE_VIDEO 0x00000800u

/* TrackInfoRecord.trackType. */
#define ZUREALREAD_TRACK_VIDEO 1u
#define ZUREALREAD_TRACK_AUDIO 2u

/* Bit 31 of SampleRecord.size marks a video key frame. */
#define ZUREALREAD_KEY_FRAME_BIT 0x80000000u

/* ------------------------------------------------------------------------ */
/* File callbacks.                                                           */
/* ------------------------------------------------------------------------ */

/* Mode passed to FileOperations.open for the handle that serves sample reads. */
#define OPEN_MODE_READER 4
/* Mode passed for each background scanner's own handle. */
#define OPEN_MODE_SCANNER 1
/* Origins passed to FileOperations.seek. */
#define SEEK_ORIGIN_BEGIN 1   /* position counts from the start of the file */
#define SEEK_ORIGIN_CURRENT 2 /* position is a distance forward from here */
/*
 * A seek or read callback that answers this asks the library to try again.
 * Where the library reads on its own (the header walk inside an open, the
 * background scan, a preview pull), it asks again itself, after a pause of
 * about a millisecond, for as long as the answer comes; a sample request
 * hands it up as ERR_RETRY instead. So a host that has no bytes yet answers
 * at once and need not sleep inside its callback.
 */
#define CALLBACK_RETRY (-2)

/*
 * The caller's file access, six slots in this order. The library keeps a
 * pointer to the table (never a copy) and never writes to it: the table must
 * outlive every file opened with it. Both handle kinds are only read through.
 *
 * open:  returns a handle, or null when the file cannot be opened.
 * seek:  0 or more is success, CALLBACK_RETRY asks to try again, any other
 *        negative value is failure.
 * read:  stores the bytes delivered in *delivered; greater than 0 is
 *        success, CALLBACK_RETRY asks to try again, 0 or another negative
 *        value is failure. A read delivers the whole count asked for except
 *        at the end of the file: a host reading from a pipe or a network
 *        loops inside its own callback. A shorter delivery is therefore
 *        taken as the end of the data.
 * reserved: never called.
 * size:  the file size in bytes; the second argument is always null.
 * close: closes a handle; the result is ignored.
 *
 * Callbacks may be called from the library's scanner threads (each scanner
 * has its own handle) at the same time as from the caller's threads.
 */
typedef struct FileOperations {
    void* (*open)(const uint16_t* name, int32_t mode);
    int32_t (*seek)(void* handle, uint32_t position, int32_t origin);
    int32_t (*read)(void* handle, void* buffer, uint32_t count, uint32_t* delivered);
    void* reserved;
    uint32_t (*size)(void* handle, void* unused);
    int32_t (*close)(void* handle);
} FileOperations;

/* ------------------------------------------------------------------------ */
/* Caller records.                                                           */
/* ------------------------------------------------------------------------ */

/*
 * The record of every sample request.
 *
 * buffer:    in. Where the sample is written, or null to learn only the
 *            size and timestamp. The record carries no capacity, so the
 *            caller must ask for the size first with a null buffer and then
 *            supply at least that many bytes (preview aside: see
 *            zuRealReadTrackGetNextFramePrvw). A seek renumbers the
 *            samples: a size query and its fetch must not straddle a seek
 *            made from another thread. A request that fails after finding
 *            its entry (a read that failed, came short or asked to retry)
 *            may have written part of the sample into the buffer, never
 *            past the size it reports; only ERR_NONE delivers it.
 * size:      out. Bytes the sample occupies, headers included; for video,
 *            ZUREALREAD_KEY_FRAME_BIT is set on a key frame.
 * timestamp: in for requests by time (the wanted time, left unchanged); out
 *            for requests by index and preview frames.
 * filled:    out. Set to 1 as soon as the request has found its entry.
 * index:     in for requests by index (an absolute sample index since the
 *            last seek); out for requests by time (the index found, or the
 *            number of entries passed).
 */
typedef struct SampleRecord {
    void* buffer;
    uint32_t size;
    uint32_t timestamp;
    uint32_t filled;
    uint32_t index;
} SampleRecord;

/* Filled by zuRealReadTrackInfo. */
typedef struct TrackInfoRecord {
    uint32_t trackType;  /* ZUREALREAD_TRACK_VIDEO or ZUREALREAD_TRACK_AUDIO */
    uint32_t codecType;  /* as PARAM_CODEC_TYPE */
    uint32_t reserved;   /* 0 */
    uint32_t durationMs;
    /* video: width * height * bits per pixel / 8; audio: bits * sample rate */
    uint32_t sizeFigure;
} TrackInfoRecord;

/* The record of PARAM_CODEC_HEADER: buffer (in, or null for the size only)
 * and size (out, the bytes the codec header needs). */
typedef struct CodecHeaderRequest {
    void* buffer;
    uint32_t size;
} CodecHeaderRequest;

/* The record of PARAM_DAMAGE_REPORT. Where the data hold bytes that are no
 * packet (a run zeroed or overwritten, a piece cut out or put in), the scan
 * looks ahead for the next place where packets go on (two headers in a row
 * that fit the file's streams and times) and goes on from there; nothing of
 * what it passed over is handed out. An intact file reports zeros, but for
 * lastTimestampMs. */
typedef struct DamageReport {
    uint32_t resyncs;           /* places where the scan went on past bytes that were no packet */
    uint32_t bytesSkipped;      /* the bytes passed over at those places */
    uint32_t endedInsidePacket; /* 1 when the data end inside a packet: a file cut short, or still being written */
    uint32_t lastTimestampMs;   /* of the furthest packet read, in ms (0 before the first) */
} DamageReport;

/* The record of PARAM_DAMAGE_DETAILS: everything reading the file has lost
 * so far. A file read without loss answers zeros, but for
 * scan.lastTimestampMs.
 *
 * The record may grow at its end in a later version, so the caller says
 * how much room it has: before the call it sets size to
 * sizeof(DamageDetails) as its own copy of this header declares it. The
 * library writes the smaller of that size (in whole 32-bit words) and the
 * size of the record it knows, size included, and sets size to the bytes
 * it wrote: a field past that is not written and keeps the caller's value.
 * A record of this version is 44 bytes on every target. */
typedef struct DamageDetails {
    uint32_t size;      /* in: the bytes the caller's record holds; out: the bytes written */
    DamageReport scan;  /* what PARAM_DAMAGE_REPORT answers */
    /* The header walk. Each of these is damage the open went on past: the
     * file opens with what could be read. */
    uint32_t headerResyncs;  /* places before the first DATA chunk where the walk met bytes that are
                                no chunk header (a size or length that led elsewhere, a damaged
                                header) and went on at the next chunk it found by its tag */
    uint32_t streamsDropped; /* stream headers (MDPR) whose lengths do not fit or whose MIME type is
                                damaged: the stream is left out, as if the file had not declared it */
    uint32_t indexesDropped; /* index chunks (INDX) whose records do not fit in the chunk: the track
                                opens without an index, as in a file that has none */
    /* The frames. */
    uint32_t emptyFrames;    /* video frames of no bytes (zeros where a payload lists its frames):
                                damage, never handed out as samples */
    /* The end of the data. */
    uint32_t endedEarly;     /* 1 when a scan ended before the end of its DATA chunk, at bytes it
                                found no packet after */
    uint32_t bytesNotRead;   /* the bytes of the DATA chunks after where the scans ended early */
} DamageDetails;

/* The record of PARAM_INDEX_ENTRY. */
typedef struct IndexEntryRecord {
    uint32_t index;       /* in: the entry wanted, 0 first */
    uint32_t count;       /* out: the entries the file's index holds for the track */
    uint32_t timestampMs; /* out: the entry's time, in ms */
    uint32_t offset;      /* out: the file offset of the packet it points at */
} IndexEntryRecord;

/* ------------------------------------------------------------------------ */
/* What the library writes into caller buffers. Numbers are native-endian;  */
/* addresses point into the same caller buffer. On a 32-bit target these    */
/* are exactly 16, 28, 8, 48 and 40 bytes; on a 64-bit host the address      */
/* fields are whole pointers and the sizes are the structs' sizeof.          */
/* ------------------------------------------------------------------------ */

/* An audio sample: this header, then payloadLength bytes of payload. */
typedef struct AudioSampleHeader {
    void* payload;          /* the buffer + sizeof(AudioSampleHeader) */
    uint32_t payloadLength;
    uint32_t timestamp;     /* ms */
    uint32_t reserved;      /* 0xFFFFFFFF */
} AudioSampleHeader;

/* One entry of a video sample's segment table. */
typedef struct VideoSegmentEntry {
    uint32_t valid;  /* 1 */
    uint32_t offset; /* of the segment's first byte within the frame bytes */
} VideoSegmentEntry;

/* A video sample: this header, segmentCount VideoSegmentEntry records, then
 * dataLength frame bytes (the segments back to back, in file order). */
typedef struct VideoSampleHeader {
    uint32_t dataLength;
    void* data;                  /* the frame bytes */
    uint32_t timestamp;          /* ms, the frame's stamp: samples come in decoding order */
    uint16_t reserved0;          /* 0 */
    uint16_t flags;              /* packet flags, bit 7 cleared */
    uint32_t presentationTime;   /* 0; ms once PARAM_PRESENTATION_TIMES is set */
    uint32_t segmentCount;
    VideoSegmentEntry* segments; /* the buffer + sizeof(VideoSampleHeader) */
} VideoSampleHeader;

/* PARAM_CODEC_HEADER of an audio track: this record, then codecDataLength
 * bytes of codec data. */
typedef struct AudioCodecHeader {
    void* format;            /* &sampleRate: the format block that follows */
    uint32_t codecFourCC;
    uint32_t reserved0;      /* 0 */
    uint32_t reserved1;      /* 0 */
    uint32_t sampleRate;
    uint32_t actualSampleRate; /* 0 when the header gives none */
    uint16_t bitsPerSample;
    uint16_t channels;
    uint16_t formatValue;    /* 100 */
    uint16_t codecFlavor;
    uint32_t subPacketSize;  /* 0 when the header gives none */
    uint32_t codedFrameSize;
    uint32_t codecDataLength;
    void* codecData;         /* the buffer + sizeof(AudioCodecHeader) */
} AudioCodecHeader;

/* PARAM_CODEC_HEADER of a video track: this record, then codecDataLength
 * bytes of codec data. */
typedef struct VideoCodecHeader {
    void* format;            /* &headerSize: the header fields that follow */
    uint32_t headerSize;
    uint32_t formatTag;
    uint32_t codecFourCC;
    uint16_t width;
    uint16_t height;
    uint16_t bitCount;
    uint16_t extraValue1;
    uint16_t extraValue2;
    uint16_t unused;         /* not written */
    uint32_t frameRate;      /* 16.16 fixed point */
    uint32_t codecDataLength;
    void* codecData;         /* the buffer + sizeof(VideoCodecHeader) */
} VideoCodecHeader;

/* ------------------------------------------------------------------------ */
/* Handles.                                                                  */
/* ------------------------------------------------------------------------ */

/* A file handle; opaque. Valid from a successful open to its close. */
typedef struct zuRealReadFile zuRealReadFile;
/* A track handle; opaque, owned by its file, valid until the file closes. */
typedef struct zuRealReadTrack zuRealReadTrack;

/* ------------------------------------------------------------------------ */
/* The sixteen functions.                                                    */
/* ------------------------------------------------------------------------ */

/*
 * Opens a file: headers parsed, background scanners started, and returns once
 * every track has about 3 s of data queued or has reached its end. *file is
 * written only on ERR_NONE. Codes: ERR_INVALID_ARG (null ops, name or out
 * pointer, a name of 260 or more characters, no memory), ERR_UNAVAILABLE
 * (open callback refused), ERR_FAILED (not a RealMedia file, no track, a
 * scanner could not be started).
 *
 * Every open also takes a RealAudio file without the RealMedia container
 * (a ".ra" file: the RealAudio header of version 4 or 5 at offset 0, its
 * title, author, copyright and comment after it, then the audio data). It
 * opens as one audio track: the data are rows of the header's frame size,
 * a super-block of sub-packet-height rows, each row a packet of the stream
 * as a RealMedia file would carry it, stamped by where it lies in the data
 * at the header's bytes per minute; PARAM_DURATION is the data's length at
 * that rate, and PARAM_TITLE ... PARAM_COMMENT answer the four texts. Such
 * a header holds no codec data (PARAM_CODEC_HEADER reports 0 bytes of it).
 * ERR_FAILED when the header or the texts run past the end of the file, or
 * the header gives no frame size to cut the data by (or is refused as a
 * RealMedia stream's would be, or names an interleaver of access units,
 * whose units such data cannot hold apart).
 *
 * A file still being written (its DATA chunk's size left unwritten, as a
 * recording in progress leaves it) is followed as it grows: at the end of
 * what the file holds the scanner asks the size callback again every
 * 100 ms, and the data end only once the size has stayed the same for 3 s;
 * until then requests past what is queued answer ERR_RETRY, and the open
 * does not wait for data that are not written yet. A DATA size that runs
 * past the end of the file (a file cut short, or a finished one whose size
 * claims a few bytes more) makes the scanner ask once, without waiting.
 */
ZUREALREAD_API uint32_t zuRealReadFileOpen(zuRealReadFile** file, const uint16_t* name,
                                           const FileOperations* ops) ZUREALREAD_NOEXCEPT;

/* As zuRealReadFileOpen, with the variant header rules: parsing ends at the
 * DATA chunk and no index is read. */
ZUREALREAD_API uint32_t zuRealReadOMAFileOpen(zuRealReadFile** file, const uint16_t* name,
                                              const FileOperations* ops) ZUREALREAD_NOEXCEPT;

/* Headers only: tracks, parameters and track information are available, no
 * scanner runs. Sample requests answer ERR_END_OF_STREAM (ERR_FAILED by time,
 * -1 for key frames) and a seek answers ERR_FAILED. A file without tracks
 * opens with a track count of 0. */
ZUREALREAD_API uint32_t zuRealReadFileOpenFP(zuRealReadFile** file, const uint16_t* name,
                                             const FileOperations* ops) ZUREALREAD_NOEXCEPT;

/* Preview open: keeps one track (the video track when there is one) and
 * reads its frames synchronously through zuRealReadTrackGetNextFramePrvw,
 * without a background thread. A seek lands as PARAM_SEEK_POSITION says:
 * the next frame is the last key frame at or before the target. It reads
 * what it needs to find that frame (packet headers) on the caller's thread
 * and queues nothing. */
ZUREALREAD_API uint32_t zuRealReadFileOpenPrvw(zuRealReadFile** file, const uint16_t* name,
                                               const FileOperations* ops) ZUREALREAD_NOEXCEPT;

/* Stops the scanners, destroys the tracks and closes the file's handles.
 * ERR_INVALID_ARG for a null handle, otherwise ERR_NONE. Every track handle
 * of the file becomes invalid. */
ZUREALREAD_API uint32_t zuRealReadFileClose(zuRealReadFile* file) ZUREALREAD_NOEXCEPT;

/* Only PARAM_SEEK_POSITION (value: a pointer to an int64_t in 100 ns units).
 * Seeks the whole file to the key frame at or before the target (see
 * PARAM_SEEK_POSITION); returns once about 3 s past the target are queued.
 * Sample indices then count from 0 again. Stop your readers first: a size
 * query and its fetch must not straddle a seek. A track request made from
 * another thread while the seek runs waits until it returns and is then
 * answered from the new samples. Other IDs:
 * ERR_WRONG_PARAM_ID. A headers-only file: ERR_FAILED. */
ZUREALREAD_API uint32_t zuRealReadFileSetParameter(zuRealReadFile* file, uint32_t id,
                                                   uintptr_t value) ZUREALREAD_NOEXCEPT;

/* PARAM_TRACK_COUNT or PARAM_DURATION (ms): one word written. PARAM_TITLE,
 * PARAM_AUTHOR, PARAM_COPYRIGHT, PARAM_COMMENT: through a CodecHeaderRequest,
 * as described at those IDs. PARAM_DAMAGE_REPORT: a DamageReport;
 * PARAM_DAMAGE_DETAILS: a DamageDetails, its size set by the caller. Other
 * IDs: ERR_WRONG_PARAM_ID, nothing written. */
ZUREALREAD_API uint32_t zuRealReadFileGetParameter(zuRealReadFile* file, uint32_t id,
                                                   void* value) ZUREALREAD_NOEXCEPT;

/* Writes the track at index (0 or 1) to *track, or null with ERR_UNAVAILABLE
 * for an index out of range; whatever the code, a call that reached the file
 * writes *track. A null file or a null track pointer returns ERR_INVALID_ARG
 * and leaves *track as it was. Asking twice gives the same handle. */
ZUREALREAD_API uint32_t zuRealReadTrackOpen(zuRealReadTrack** track, zuRealReadFile* file,
                                            int32_t index) ZUREALREAD_NOEXCEPT;

/* Does nothing and returns ERR_NONE; the track stays usable. */
ZUREALREAD_API uint32_t zuRealReadTrackClose(zuRealReadFile* file,
                                             zuRealReadTrack* track) ZUREALREAD_NOEXCEPT;

/* The track functions below select their object by the track handle alone;
 * their file argument is ignored. A null track returns ERR_INVALID_ARG. */

/* PARAM_TIME_MARK or PARAM_DISABLE_TRACK. */
ZUREALREAD_API uint32_t zuRealReadTrackSetParameter(zuRealReadFile* file, zuRealReadTrack* track,
                                                    uint32_t id, uintptr_t value) ZUREALREAD_NOEXCEPT;

/* The track parameters above; nothing is written on ERR_WRONG_PARAM_ID. */
ZUREALREAD_API uint32_t zuRealReadTrackGetParameter(zuRealReadFile* file, zuRealReadTrack* track,
                                                    uint32_t id, void* value) ZUREALREAD_NOEXCEPT;

/* Fills *info. ERR_INVALID_ARG for a null record or a track without a
 * parsed header. */
ZUREALREAD_API uint32_t zuRealReadTrackInfo(zuRealReadFile* file, zuRealReadTrack* track,
                                            TrackInfoRecord* info) ZUREALREAD_NOEXCEPT;

/*
 * The sample at sample->index. With a null buffer: the size and timestamp,
 * nothing read. With a buffer: the sample is written and the entry marked
 * consumed. ERR_RETRY: not scanned yet, or a callback asked to try again
 * (nothing moved). ERR_END_OF_STREAM: beyond the end of the data, or a
 * failed or short read (the sample stays queued). ERR_FAILED:
 * the index is older than what the track still holds. A sample is given
 * back to make room only once a later one has been fetched with a buffer:
 * a sample that has just been sized can always be fetched.
 */
ZUREALREAD_API uint32_t zuRealReadTrackGetSampleByIndex(zuRealReadFile* file, zuRealReadTrack* track,
                                                        SampleRecord* sample) ZUREALREAD_NOEXCEPT;

/* The first sample at or after sample->timestamp. While the scan runs the
 * newest queued sample is never the answer (ERR_RETRY instead); once the
 * scan has ended it is. ERR_FAILED once the scan has ended without a match,
 * and for a time at or before that of a sample already given back (the
 * sample it names is gone: ask by index from the oldest held, or seek).
 * sample->index receives the index found. While a request by time answers
 * ERR_RETRY for want of a later sample and nothing of the track is
 * consumed, the scan goes on past the queue's five minutes (after one pass
 * of its throttle, 100 ms), since only what it has not queued yet can
 * answer; so a sample stamped far ahead of the others (a damaged file)
 * never leaves the request waiting for ever. The queue then holds all it
 * reads until a sample is found or consumed again. */
ZUREALREAD_API uint32_t zuRealReadTrackGetSampleByTime(zuRealReadFile* file, zuRealReadTrack* track,
                                                       SampleRecord* sample) ZUREALREAD_NOEXCEPT;

/* Direction 1: the next key frame after index; -1: the last key frame at or
 * before index. Returns a sample index, -1 (none: for direction -1, no key
 * frame at or before index is held, because none was queued or it was given
 * back, so the answer is never a frame that is not a key frame; for
 * direction 1, none and the scan has ended; also an invalid direction or a
 * null track) or -2 (not scanned yet). An audio track answers 0. */
ZUREALREAD_API int32_t zuRealReadTrackGetNextKeyFrame(zuRealReadFile* file, zuRealReadTrack* track,
                                                      uint32_t index, int32_t direction) ZUREALREAD_NOEXCEPT;

/*
 * Preview files only (others: ERR_INVALID_ARG): the next frame in file order,
 * scanned on the caller's thread. The track argument is ignored. Unlike the
 * other fetches the frame is removed from the queue whatever the buffer:
 * a null buffer reports the size and skips the frame, so the caller passes a
 * buffer it knows to be large enough. ERR_END_OF_STREAM at the end of the
 * data; ERR_RETRY when a callback asked to try again (the frame stays).
 */
ZUREALREAD_API uint32_t zuRealReadTrackGetNextFramePrvw(zuRealReadFile* file, zuRealReadTrack* track,
                                                        SampleRecord* sample) ZUREALREAD_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ZUREALREAD_H */
