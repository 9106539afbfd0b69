// Global memory blocks: a table by handle and an index by address, under one lock.
#include "platform/win/globalmem.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

struct Block {
    std::unique_ptr<unsigned char[]> bytes;
    SIZE_T size = 0;
    UINT flags = 0;
    // Raised by GlobalLock, lowered by GlobalUnlock, and never below zero.
    int locks = 0;
};

// Every live block, by handle and by start address. Any thread takes `lock`.
struct Blocks {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Block>> byHandle;
    std::map<std::uintptr_t, std::shared_ptr<Block>> byAddress;
    std::uintptr_t nextMovable = 0x4000'0000'0000'0010;  // never a heap address on Linux
};
Blocks& blocks() {
    // Never deleted, so the table stays usable while static objects are destroyed at exit.
    static Blocks* b = new Blocks;
    return *b;
}

constexpr SIZE_T kMaxBlock = SIZE_T{256} << 20;

// The caller must already hold blocks().lock.
std::shared_ptr<Block> FindLocked(HGLOBAL h) {
    auto& t = blocks().byHandle;
    auto it = t.find(reinterpret_cast<std::uintptr_t>(h));
    return it == t.end() ? nullptr : it->second;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    if (bytes == 0 || bytes > kMaxBlock) return nullptr;
    auto b = std::make_shared<Block>();
    b->bytes.reset(new (std::nothrow) unsigned char[bytes]);
    if (!b->bytes) return nullptr;
    if (flags & GMEM_ZEROINIT) std::memset(b->bytes.get(), 0, bytes);
    b->size = bytes;
    b->flags = flags;
    auto address = reinterpret_cast<std::uintptr_t>(b->bytes.get());
    std::lock_guard g(blocks().lock);
    // A fixed block's handle is its address; a movable one gets a made-up number, so its bytes are
    // reached only through GlobalLock.
    std::uintptr_t handle = (flags & GMEM_MOVEABLE) ? (blocks().nextMovable += 0x10) : address;
    blocks().byHandle.emplace(handle, b);
    blocks().byAddress.emplace(address, b);
    return reinterpret_cast<HGLOBAL>(handle);
}

void* GlobalLock(HGLOBAL h) {
    std::lock_guard g(blocks().lock);
    auto b = FindLocked(h);
    if (!b) return nullptr;
    ++b->locks;
    return b->bytes.get();
}

// TRUE means locks remain: after two GlobalLock calls, the first unlock gives TRUE and the second
// FALSE. An unknown or unlocked handle also gives FALSE.
BOOL GlobalUnlock(HGLOBAL h) {
    std::lock_guard g(blocks().lock);
    auto b = FindLocked(h);
    if (!b || b->locks == 0) return FALSE;
    return --b->locks > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL h) {
    // Declared outside the locked scope to keep the bytes alive until both entries are gone.
    // Otherwise the heap could reuse the address while the old index entry still blocked a new
    // one.
    std::shared_ptr<Block> b;
    {
        std::lock_guard g(blocks().lock);
        b = FindLocked(h);
        if (!b) return h;
        blocks().byHandle.erase(reinterpret_cast<std::uintptr_t>(h));
        blocks().byAddress.erase(reinterpret_cast<std::uintptr_t>(b->bytes.get()));
    }
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL h) {
    std::lock_guard g(blocks().lock);
    auto b = FindLocked(h);
    return b ? b->size : 0;
}

// Counts the bytes from `p` to the end of its block: 40 bytes into a 100-byte block gives 60, and
// one past the end gives 0.
SIZE_T GlobalBlockExtent(const void* p) {
    auto at = reinterpret_cast<std::uintptr_t>(p);
    std::lock_guard g(blocks().lock);
    auto& index = blocks().byAddress;
    // upper_bound finds the first block starting after `p`, so the one before it is the only
    // candidate.
    auto it = index.upper_bound(at);
    if (it == index.begin()) return 0;
    --it;
    std::uintptr_t start = it->first;
    if (at - start >= it->second->size) return 0;
    return it->second->size - (at - start);
}
