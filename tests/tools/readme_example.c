/* example.c: list a RealMedia file's tracks, read every sample, seek. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "zurealread.h"

/* File access: C stdio. The library calls these from its own scanner
 * threads too, each scanner with its own handle. */
static void* FileOpen(const uint16_t* name, int32_t mode) {
    char path[260];
    size_t i;
    (void)mode;
    for (i = 0; name[i] != 0; ++i) { /* this example takes ASCII names only */
        if (name[i] > 0x7F || i + 1 == sizeof path) return NULL;
        path[i] = (char)name[i];
    }
    path[i] = '\0';
    return fopen(path, "rb");
}
static int32_t FileSeek(void* file, uint32_t position, int32_t origin) {
    /* fseek's long reaches 2 GB; use fseeko or _fseeki64 for larger files. */
    return fseek((FILE*)file, (long)position, origin == SEEK_ORIGIN_BEGIN ? SEEK_SET : SEEK_CUR) == 0 ? 0 : -1;
}
static int32_t FileRead(void* file, void* buffer, uint32_t count, uint32_t* delivered) {
    /* fread delivers the whole count except at the end of the file. */
    *delivered = (uint32_t)fread(buffer, 1, count, (FILE*)file);
    return *delivered > 0 ? 1 : 0;
}
static uint32_t FileSize(void* file, void* unused) {
    FILE* f = (FILE*)file;
    long here = ftell(f), end;
    (void)unused;
    fseek(f, 0, SEEK_END);
    end = ftell(f);
    fseek(f, here, SEEK_SET);
    return end < 0 ? 0 : (uint32_t)end;
}
static int32_t FileClose(void* file) { return fclose((FILE*)file); }

/* The library keeps a pointer to this table: it must outlive every file. */
static const FileOperations kFileOps = {FileOpen, FileSeek, FileRead, NULL, FileSize, FileClose};

/* ERR_RETRY moved nothing: wait a moment, then make the same call again. */
static void WaitALittle(void) {
#ifdef _WIN32
    Sleep(1);
#else
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, NULL);
#endif
}

struct Track {
    zuRealReadTrack* handle;
    int video;
    uint32_t next; /* the next sample index */
    int ended;
    unsigned long samples, bytes, keyFrames;
};

/* Fetches the track's next sample: its size first (null buffer), then the
 * sample into a buffer at least that large. ERR_RETRY when it is not
 * scanned yet; ERR_END_OF_STREAM after the last one. */
static uint32_t ReadNext(zuRealReadFile* file, struct Track* t, unsigned char** buffer, uint32_t* capacity) {
    SampleRecord r = {0};
    uint32_t code, size;
    r.index = t->next;
    code = zuRealReadTrackGetSampleByIndex(file, t->handle, &r);
    if (code != ERR_NONE) return code;
    size = r.size & ~ZUREALREAD_KEY_FRAME_BIT;
    if (size > *capacity) {
        unsigned char* bigger = (unsigned char*)realloc(*buffer, size);
        if (bigger == NULL) return ERR_FAILED;
        *buffer = bigger;
        *capacity = size;
    }
    r.buffer = *buffer;
    while ((code = zuRealReadTrackGetSampleByIndex(file, t->handle, &r)) == ERR_RETRY) WaitALittle();
    if (code != ERR_NONE) return code;
    if (t->video) {
        const VideoSampleHeader* h = (const VideoSampleHeader*)*buffer;
        t->bytes += h->dataLength; /* h->data: the frame, h->segments: its parts */
        if (r.size & ZUREALREAD_KEY_FRAME_BIT) t->keyFrames++;
    } else {
        const AudioSampleHeader* h = (const AudioSampleHeader*)*buffer;
        t->bytes += h->payloadLength; /* h->payload: the codec's bytes */
    }
    t->samples++;
    t->next++;
    return ERR_NONE;
}

/* After a seek a player reads each track from index 0 to its end, on a
 * thread of its own: the audio and the video track of one file may be read
 * at once. Sample 0 is where the seek landed. */
struct Reader {
    zuRealReadFile* file;
    struct Track* track;
    unsigned char* buffer;
    uint32_t capacity;
    uint32_t first; /* the timestamp of sample 0 */
    uint32_t code;  /* ERR_END_OF_STREAM once read to the end */
};

static void ReadToTheEnd(struct Reader* r) {
    SampleRecord first = {0}; /* index 0, null buffer: its timestamp only */
    while ((r->code = zuRealReadTrackGetSampleByIndex(r->file, r->track->handle, &first)) == ERR_RETRY) WaitALittle();
    r->first = first.timestamp;
    r->track->next = 0;
    r->track->samples = r->track->bytes = r->track->keyFrames = 0;
    while ((r->code = ReadNext(r->file, r->track, &r->buffer, &r->capacity)) == ERR_NONE || r->code == ERR_RETRY) {
        if (r->code == ERR_RETRY) WaitALittle();
    }
}

#ifdef _WIN32
static DWORD WINAPI ReaderThread(LPVOID arg) {
    ReadToTheEnd((struct Reader*)arg);
    return 0;
}
#else
static void* ReaderThread(void* arg) {
    ReadToTheEnd((struct Reader*)arg);
    return NULL;
}
#endif

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "samples/sample.rm";
    uint16_t name[260];
    zuRealReadFile* file = NULL;
    struct Track tracks[2] = {{0}};
    uint32_t code, count = 0, durationMs = 0, i, capacity = 0, open;
    unsigned char* buffer = NULL;
    int64_t position = (int64_t)5000 * 10000; /* 5 s in 100 ns units */

    for (i = 0; path[i] != '\0' && i + 1 < 260; ++i) name[i] = (unsigned char)path[i];
    name[i] = 0;
    code = zuRealReadFileOpen(&file, name, &kFileOps);
    if (code != ERR_NONE) {
        fprintf(stderr, "%s: cannot open (0x%08lX)\n", path, (unsigned long)code);
        return 1;
    }
    zuRealReadFileGetParameter(file, PARAM_TRACK_COUNT, &count);
    zuRealReadFileGetParameter(file, PARAM_DURATION, &durationMs);
    printf("file: %lu ms, %lu tracks\n", (unsigned long)durationMs, (unsigned long)count);

    for (i = 0; i < count; ++i) {
        uint32_t type = 0, fourcc = 0, words[3] = {0, 0, 0}, fps = 0;
        zuRealReadTrackOpen(&tracks[i].handle, file, (int32_t)i);
        zuRealReadTrackGetParameter(file, tracks[i].handle, PARAM_CODEC_TYPE, &type);
        zuRealReadTrackGetParameter(file, tracks[i].handle, PARAM_CODEC_FOURCC, &fourcc);
        tracks[i].video = type == ZUREALREAD_CODEC_TYPE_VIDEO;
        printf("track %lu: %s %c%c%c%c", (unsigned long)i, tracks[i].video ? "video" : "audio",
               (int)(fourcc >> 24 & 0xFF), (int)(fourcc >> 16 & 0xFF), (int)(fourcc >> 8 & 0xFF), (int)(fourcc & 0xFF));
        if (tracks[i].video) {
            zuRealReadTrackGetParameter(file, tracks[i].handle, PARAM_VIDEO_SIZE, words);
            zuRealReadTrackGetParameter(file, tracks[i].handle, PARAM_VIDEO_FRAME_RATE, &fps);
            printf(", %lux%lu, %lu fps\n", (unsigned long)words[0], (unsigned long)words[1], (unsigned long)fps);
        } else {
            zuRealReadTrackGetParameter(file, tracks[i].handle, PARAM_AUDIO_FORMAT, words);
            printf(", %lu Hz, %lu channels, %lu bits\n", (unsigned long)words[0], (unsigned long)words[1],
                   (unsigned long)words[2]);
        }
    }

    /* Both tracks from one thread, one sample of each in turn. A track that
     * answers ERR_RETRY is passed over for now: the scanner stops when one
     * track's queue spans minutes, and reading the other drains it. */
    do {
        open = 0;
        for (i = 0; i < count; ++i) {
            if (tracks[i].ended) continue;
            code = ReadNext(file, &tracks[i], &buffer, &capacity);
            if (code == ERR_END_OF_STREAM) {
                tracks[i].ended = 1;
            } else if (code != ERR_NONE && code != ERR_RETRY) {
                fprintf(stderr, "%s: track %lu: 0x%08lX\n", path, (unsigned long)i, (unsigned long)code);
                return 1;
            } else {
                ++open;
                if (code == ERR_RETRY) WaitALittle();
            }
        }
    } while (open > 0);
    for (i = 0; i < count; ++i) {
        printf("track %lu: %lu samples, %lu bytes, %lu key frames\n", (unsigned long)i, tracks[i].samples,
               tracks[i].bytes, tracks[i].keyFrames);
    }

    /* Seek the whole file to 5 s. Nothing may read meanwhile: a player stops
     * its readers first. Then each track from index 0, on two threads. */
    code = zuRealReadFileSetParameter(file, PARAM_SEEK_POSITION, (uintptr_t)&position);
    if (code != ERR_NONE) return 1;
    {
        struct Reader readers[2] = {{0}};
#ifdef _WIN32
        HANDLE threads[2];
#else
        pthread_t threads[2];
#endif
        for (i = 0; i < count; ++i) {
            readers[i].file = file;
            readers[i].track = &tracks[i];
#ifdef _WIN32
            threads[i] = CreateThread(NULL, 0, ReaderThread, &readers[i], 0, NULL);
            if (threads[i] == NULL) return 1;
#else
            if (pthread_create(&threads[i], NULL, ReaderThread, &readers[i]) != 0) return 1;
#endif
        }
        for (i = 0; i < count; ++i) {
#ifdef _WIN32
            WaitForSingleObject(threads[i], INFINITE);
            CloseHandle(threads[i]);
#else
            pthread_join(threads[i], NULL);
#endif
            if (readers[i].code != ERR_END_OF_STREAM) return 1;
            printf("after the seek to 5000 ms: track %lu: %lu samples from %lu ms\n", (unsigned long)i,
                   tracks[i].samples, (unsigned long)readers[i].first);
            free(readers[i].buffer);
        }
    }
    free(buffer);
    zuRealReadFileClose(file); /* no other call on this file may run now */
    return 0;
}
