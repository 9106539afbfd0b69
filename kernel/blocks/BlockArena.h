// The memory the blocks of one built model live in: chunks taken from the heap and handed out
// in order, so that blocks made one after the other lie one after the other, without the
// heap's headers and gaps between them, and a walk over a large model reads memory in sequence.
// Nothing is given back before release, which the engine calls once every block in it has been
// destroyed. Used by the thread that builds or frees the model.
#pragma once

#include <cstddef>
#include <vector>

class BlockArena {
public:
    BlockArena() = default;
    ~BlockArena() { release(); }
    BlockArena(const BlockArena&) = delete;
    BlockArena& operator=(const BlockArena&) = delete;

    // `bytes` at an address aligned to `align` (a power of two, at most kChunkAlign); throws
    // std::bad_alloc when no chunk can be had.
    void* allocate(std::size_t bytes, std::size_t align);
    // `bytes` at an address aligned to `align` from what the chunk in use has left, without
    // taking another chunk: null when it has not that much left.
    void* allocateInPlace(std::size_t bytes, std::size_t align);
    // Takes back the `bytes` at p when they are the last handed out (a block that moved its
    // arrays into itself while it was being made); anything else stays taken until release.
    void giveBack(void* p, std::size_t bytes);
    // Gives every chunk back.
    void release();
    // Bytes of the chunks held.
    std::size_t capacity() const { return capacity_; }
    // Whether p lies in one of the chunks; `hint`, the chunk the answer before found (or any
    // number), is tried first, so a walk over what the arena handed out in order asks each
    // chunk once.
    bool holds(const void* p, std::size_t& hint) const;

    static constexpr std::size_t kChunkAlign = 64;

private:
    std::vector<unsigned char*> chunks_;
    std::vector<std::size_t> sizes_;  // of each chunk
    unsigned char* next_ = nullptr;
    unsigned char* end_ = nullptr;
    std::size_t nextChunk_ = kFirstChunk;
    std::size_t capacity_ = 0;

    static constexpr std::size_t kFirstChunk = 16 * 1024;
    // At most this much of the last chunk goes unused: a megabyte took 20 B a state of a
    // 50k-state model.
    static constexpr std::size_t kLargestChunk = 256 * 1024;
};
