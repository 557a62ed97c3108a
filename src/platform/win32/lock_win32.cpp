// Win32 backend of the lock: a critical section, which is recursive for the
// thread that holds it, as the lock's contract asks.
#include "platform/lock.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <new>

namespace zurealread::platform {
namespace {
CRITICAL_SECTION* Section(unsigned char* storage) {
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}
}  // namespace

static_assert(sizeof(CRITICAL_SECTION) <= 64, "lock storage too small");
static_assert(alignof(CRITICAL_SECTION) <= 16, "lock storage under-aligned");

// Since Windows Vista InitializeCriticalSection cannot fail, so the
// constructor has nothing to report.
Lock::Lock() noexcept { InitializeCriticalSection(new (storage) CRITICAL_SECTION); }
Lock::~Lock() { DeleteCriticalSection(Section(storage)); }
void Lock::Enter() noexcept { EnterCriticalSection(Section(storage)); }
bool Lock::TryEnter() noexcept { return TryEnterCriticalSection(Section(storage)) != FALSE; }
void Lock::Leave() noexcept { LeaveCriticalSection(Section(storage)); }

}  // namespace zurealread::platform
