/* A player's first contact with the installed library, in plain C99: the
 * header compiles as C, the records have the sizes the header promises, and
 * a few calls that need no file answer as documented. Exits 0 when all hold,
 * else prints what failed. */
#include <stddef.h>
#include <stdio.h>
#include <zurealread.h>

static int failures = 0;

#define CHECK(cond)                                                      \
    do {                                                                 \
        if (!(cond)) {                                                   \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond);   \
            ++failures;                                                  \
        }                                                                \
    } while (0)

static void* RefuseOpen(const uint16_t* name, int32_t mode) {
    (void)name;
    (void)mode;
    return NULL;
}
static int32_t NoSeek(void* handle, uint32_t position, int32_t origin) {
    (void)handle;
    (void)position;
    (void)origin;
    return -1;
}
static int32_t NoRead(void* handle, void* buffer, uint32_t count, uint32_t* delivered) {
    (void)handle;
    (void)buffer;
    (void)count;
    *delivered = 0;
    return -1;
}
static uint32_t NoSize(void* handle, void* unused) {
    (void)handle;
    (void)unused;
    return 0;
}
static int32_t NoClose(void* handle) {
    (void)handle;
    return 0;
}

int main(void) {
    const FileOperations ops = {RefuseOpen, NoSeek, NoRead, NULL, NoSize, NoClose};
    const uint16_t name[] = {'a', '.', 'r', 'm', 0};
    zuRealReadFile* file = (zuRealReadFile*)&failures; /* must stay as it is */
    zuRealReadTrack* track = (zuRealReadTrack*)&failures;
    const size_t word = sizeof(uint32_t);
    const size_t address = sizeof(void*);

    /* The records: 32-bit words, with whole addresses where they carry one. */
    CHECK(sizeof(TrackInfoRecord) == 5 * word);
    CHECK(sizeof(VideoSegmentEntry) == 2 * word);
    CHECK(sizeof(FileOperations) == 6 * address);
    CHECK(offsetof(SampleRecord, size) == address);
    CHECK(offsetof(SampleRecord, index) == address + 3 * word);
    CHECK(offsetof(CodecHeaderRequest, size) == address);
    if (address == 4) {
        CHECK(sizeof(SampleRecord) == 20);
        CHECK(sizeof(CodecHeaderRequest) == 8);
        CHECK(sizeof(AudioSampleHeader) == 16);
        CHECK(sizeof(VideoSampleHeader) == 28);
        CHECK(sizeof(AudioCodecHeader) == 48);
        CHECK(sizeof(VideoCodecHeader) == 40);
    }

    CHECK(zuRealReadFileClose(NULL) == ERR_INVALID_ARG);
    CHECK(zuRealReadTrackClose(NULL, NULL) == ERR_NONE);
    CHECK(zuRealReadTrackGetNextKeyFrame(NULL, NULL, 0, 1) == -1);
    CHECK(zuRealReadTrackOpen(&track, NULL, 0) == ERR_INVALID_ARG);
    CHECK(track == (zuRealReadTrack*)&failures);
    CHECK(zuRealReadFileOpen(&file, name, NULL) == ERR_INVALID_ARG);
    CHECK(zuRealReadFileOpen(&file, name, &ops) == ERR_UNAVAILABLE);
    CHECK(zuRealReadFileOpenFP(&file, name, &ops) == ERR_UNAVAILABLE);
    CHECK(file == (zuRealReadFile*)&failures);

    if (failures != 0) return 1;
    printf("consumer: the installed library answers as its header says\n");
    return 0;
}
