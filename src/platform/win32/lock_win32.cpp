// Win32 backend of the lock: a slim reader/writer lock taken exclusively,
// which is not recursive. Windows documents what the lock's contract needs
// of it: TryAcquireSRWLockExclusive by the thread that holds the lock fails,
// as it does for any other.
#include "platform/lock.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <new>

namespace zurealread::platform {
namespace {
SRWLOCK* Srw(unsigned char* storage) { return std::launder(reinterpret_cast<SRWLOCK*>(storage)); }
}  // namespace

static_assert(sizeof(SRWLOCK) <= 64, "lock storage too small");
static_assert(alignof(SRWLOCK) <= 16, "lock storage under-aligned");

// An SRW lock needs no resources and nothing to delete.
Lock::Lock() noexcept { InitializeSRWLock(new (storage) SRWLOCK); }
Lock::~Lock() = default;
void Lock::Enter() noexcept { AcquireSRWLockExclusive(Srw(storage)); }
bool Lock::TryEnter() noexcept { return TryAcquireSRWLockExclusive(Srw(storage)) != FALSE; }
void Lock::Leave() noexcept { ReleaseSRWLockExclusive(Srw(storage)); }

}  // namespace zurealread::platform
