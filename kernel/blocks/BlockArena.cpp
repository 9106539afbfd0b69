/*
 * Hands out memory by moving one cursor, next_, up through the newest chunk towards end_. When a
 * request does not fit, allocate opens another chunk and leaves the old one's remainder unused,
 * while allocateInPlace returns null. chunks_ and sizes_ run parallel, index for index, which the
 * search in holds relies on.
 */
#include "kernel/blocks/BlockArena.h"

#include <algorithm>
#include <cstdint>
#include <new>

void* BlockArena::allocate(std::size_t bytes, std::size_t align) {
    if (align > kChunkAlign) throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(next_);
    // Rounds up to the next multiple of align: at 100 with align 8 gives 107 & ~7 = 104.
    const std::uintptr_t aligned = (at + (align - 1)) & ~std::uintptr_t(align - 1);
    if (!next_ || aligned + bytes > reinterpret_cast<std::uintptr_t>(end_)) {
        // Chunks grow from small to large, so a small model takes little and a large one few
        // chunks; a block larger than the next chunk gets one of its own size.
        const std::size_t size = std::max(nextChunk_, (bytes + kChunkAlign - 1) & ~(kChunkAlign - 1));
        // Both vectors get their room before the chunk is taken, so neither push_back can throw
        // and leak it.
        chunks_.reserve(chunks_.size() + 1);
        sizes_.reserve(chunks_.size() + 1);
        auto* chunk = static_cast<unsigned char*>(::operator new(size, std::align_val_t{kChunkAlign}));
        chunks_.push_back(chunk);
        sizes_.push_back(size);
        capacity_ += size;
        next_ = chunk;
        end_ = chunk + size;
        // Sizes run 16, 32, 64, 128, then stay at 256 KiB; an oversized chunk advances the
        // sequence too.
        nextChunk_ = std::min(nextChunk_ * 2, kLargestChunk);
        unsigned char* p = next_;
        next_ += bytes;
        return p;
    }
    next_ = reinterpret_cast<unsigned char*>(aligned + bytes);
    return reinterpret_cast<void*>(aligned);
}

void BlockArena::release() {
    for (unsigned char* chunk : chunks_) ::operator delete(chunk, std::align_val_t{kChunkAlign});
    chunks_.clear();
    sizes_.clear();
    next_ = end_ = nullptr;
    nextChunk_ = kFirstChunk;
    capacity_ = 0;
}

void* BlockArena::allocateInPlace(std::size_t bytes, std::size_t align) {
    if (!next_ || align > kChunkAlign) return nullptr;
    const auto at = reinterpret_cast<std::uintptr_t>(next_);
    const std::uintptr_t aligned = (at + (align - 1)) & ~std::uintptr_t(align - 1);
    if (aligned + bytes > reinterpret_cast<std::uintptr_t>(end_)) return nullptr;
    next_ = reinterpret_cast<unsigned char*>(aligned + bytes);
    return reinterpret_cast<void*>(aligned);
}

void BlockArena::giveBack(void* p, std::size_t bytes) {
    // Padding skipped to align p is not recovered.
    if (p && static_cast<unsigned char*>(p) + bytes == next_) next_ = static_cast<unsigned char*>(p);
}

bool BlockArena::holds(const void* p, std::size_t& hint) const {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto in = [&](std::size_t i) {
        const auto begin = reinterpret_cast<std::uintptr_t>(chunks_[i]);
        return at >= begin && at < begin + sizes_[i];
    };
    // The bounds check comes first because a hint may be stale after release.
    if (hint < chunks_.size() && in(hint)) return true;
    for (std::size_t i = 0; i < chunks_.size(); ++i)
        if (in(i)) {
            hint = i;
            return true;
        }
    return false;
}
