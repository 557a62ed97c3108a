// POSIX backend of the lock: a mutex of the default type, which is not
// recursive. POSIX defines what the lock's contract needs of it: a trylock
// by the thread that holds it answers EBUSY, as it does for any other.
#include "platform/lock.h"

#include <pthread.h>

#include <new>

namespace zurealread::platform {
namespace {
pthread_mutex_t* Mutex(unsigned char* storage) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}
}  // namespace

static_assert(sizeof(pthread_mutex_t) <= 64, "lock storage too small");
static_assert(alignof(pthread_mutex_t) <= 16, "lock storage under-aligned");

// A mutex with default attributes needs no resources beyond its own bytes;
// the systems we build for do not fail its initialisation.
Lock::Lock() noexcept { pthread_mutex_init(new (storage) pthread_mutex_t, nullptr); }
Lock::~Lock() { pthread_mutex_destroy(Mutex(storage)); }
void Lock::Enter() noexcept { pthread_mutex_lock(Mutex(storage)); }
bool Lock::TryEnter() noexcept { return pthread_mutex_trylock(Mutex(storage)) == 0; }
void Lock::Leave() noexcept { pthread_mutex_unlock(Mutex(storage)); }

}  // namespace zurealread::platform
