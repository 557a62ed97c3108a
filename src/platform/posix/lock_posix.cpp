// Standard-library backend of the lock, for POSIX systems.
#include "platform/lock.h"

#include <mutex>
#include <new>

namespace zurealread::platform {
namespace {
std::recursive_mutex& Mutex(unsigned char* storage) {
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(storage));
}
}  // namespace

static_assert(sizeof(std::recursive_mutex) <= 64, "lock storage too small");

Lock::Lock() noexcept { new (storage) std::recursive_mutex(); }
Lock::~Lock() { Mutex(storage).~recursive_mutex(); }
void Lock::Enter() noexcept { Mutex(storage).lock(); }
bool Lock::TryEnter() noexcept { return Mutex(storage).try_lock(); }
void Lock::Leave() noexcept { Mutex(storage).unlock(); }

}  // namespace zurealread::platform
