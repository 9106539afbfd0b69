// Stands in for the global memory blocks of the Windows kernel: GlobalAlloc, GlobalLock,
// GlobalUnlock, GlobalFree, GlobalSize. A block keeps its size, so that a reader handed a
// pointer into it (a dialog template) can find where the block ends and never read past it
// (GlobalBlockExtent). Fixed and movable blocks behave the same: a block never moves, and
// the handle of a movable block is not its address. Any thread may use any block.
// Left out: GlobalReAlloc, GlobalFlags, discardable memory, GlobalHandle.
#pragma once

#include "platform/com/wintypes.h"

#include <cstddef>

struct HGLOBAL__;
using HGLOBAL = HGLOBAL__*;
using SIZE_T = std::size_t;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// Null when the size is 0 or larger than 256 MiB, or the memory cannot be had. Without
// GMEM_ZEROINIT the block holds no particular bytes.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's first byte, counting the lock; null for a bad handle. A fixed block's handle
// is its address.
void* GlobalLock(HGLOBAL block);
// FALSE once the lock count is back at 0 (as the platform answers), and for a bad handle.
BOOL GlobalUnlock(HGLOBAL block);
// Null on success, the handle itself for a bad one. A still locked block is freed too.
HGLOBAL GlobalFree(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);  // 0 for a bad handle

// The bytes from `p` to the end of the live block that holds it, or 0 when `p` lies in none.
SIZE_T GlobalBlockExtent(const void* p);
