// Per-thread message queues, sent and posted messages, the message clock and timers.
#include "platform/win/internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <unordered_map>

namespace win {
namespace {

// Every queue by its thread, so that PostThreadMessage and PostThreadCall find it.
struct Queues {
    std::mutex lock;
    std::unordered_map<std::thread::id, std::weak_ptr<ThreadQueue>> byThread;
};
Queues& queues() {
    static Queues* q = new Queues;
    return *q;
}

// The message clock: steady time since the first use, or a manual count.
struct Clock {
    std::atomic<bool> manual{false};
    std::atomic<DWORD> manualNow{0};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};
Clock& msgClock() {
    static Clock* c = new Clock;
    return *c;
}

// The thread's queue lives while the thread does; at its end the queue is marked dead, so
// that a sender waiting for it gives up and posts to it fail.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> q;
    ~QueueHolder() {
        if (!q) return;
        std::vector<std::shared_ptr<SentItem>> sent;
        {
            std::lock_guard g(q->lock);
            q->alive = false;
            sent.assign(q->sent.begin(), q->sent.end());
            q->sent.clear();
            for (auto& s : sent) s->done = true;
        }
        q->cv.notify_all();
        std::lock_guard g(queues().lock);
        queues().byThread.erase(q->thread);
    }
};
thread_local QueueHolder t_queue;
thread_local DWORD t_messageTime = 0;
// The key message this thread retrieved last and the character the display gave with it.
thread_local MSG t_lastKey{};
thread_local int t_lastKeyChar = -1;
// The display thread's wait (SetThreadWaitHook).
thread_local std::function<void(long)> t_waitHook;

bool InFilter(const MSG& m, HWND hwnd, UINT mn, UINT mx) {
    if (hwnd && m.hwnd != hwnd) return false;
    if (mn == 0 && mx == 0) return true;
    return m.message >= mn && m.message <= mx;
}

bool TimeReached(DWORD now, DWORD due) { return static_cast<std::int32_t>(now - due) >= 0; }

// Runs the call items and the messages sent from other threads.
void RunIncoming(ThreadQueue& q) {
    while (true) {
        std::function<void()> call;
        std::shared_ptr<SentItem> sent;
        {
            std::lock_guard g(q.lock);
            if (!q.calls.empty()) {
                call = std::move(q.calls.front());
                q.calls.pop_front();
            } else if (!q.sent.empty()) {
                sent = q.sent.front();
                q.sent.pop_front();
            } else {
                return;
            }
        }
        if (call) {
            call();
            continue;
        }
        LRESULT r = Call(sent->msg.hwnd, sent->msg.message, sent->msg.wParam, sent->msg.lParam);
        {
            std::lock_guard g(q.lock);
            sent->result = r;
            sent->done = true;
        }
        q.cv.notify_all();
    }
}

// A window of this thread with something to paint, within the filter.
HWND PaintPending(HWND filter) {
    std::lock_guard g(TreeLock());
    auto me = std::this_thread::get_id();
    // Depth first from the top-level windows, parents before children, as a repaint goes.
    std::vector<HWND> stack = TopLevelWindows();
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        HWND h = stack.back();
        stack.pop_back();
        auto w = FindLocked(h);
        if (!w) continue;
        if (!(w->style & WS_VISIBLE)) continue;  // nor its children: they are not shown
        if (w->thread == me && w->hasUpdate && (!filter || filter == h)) return h;
        for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) stack.push_back(*it);
    }
    return nullptr;
}

// One message by priority; false when there is none. `remove` takes it off the queue.
bool Retrieve(ThreadQueue& q, MSG& out, HWND hwnd, UINT mn, UINT mx, bool remove) {
    RunIncoming(q);
    POINT cursor;
    GetCursorPos(&cursor);
    {
        std::lock_guard g(q.lock);
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if (!InFilter(*it, hwnd, mn, mx)) continue;
            out = *it;
            if (remove) q.posted.erase(it);
            return true;
        }
        if (q.quit && !hwnd) {
            out = {nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, Now(), cursor};
            if (remove) q.quit = false;
            return true;
        }
    }
    // Input: cooked messages first, then raw events in order.
    while (true) {
        RawInput raw;
        {
            std::lock_guard g(q.lock);
            auto it = std::find_if(q.cooked.begin(), q.cooked.end(),
                                   [&](const auto& c) { return InFilter(c.first, hwnd, mn, mx); });
            if (it != q.cooked.end()) {
                out = it->first;
                if (remove) {
                    SetMessageKeyState(it->second & ~(0xFFu << 24) & ~kModsHasChar);
                    if (it->first.message == WM_KEYDOWN || it->first.message == WM_KEYUP) {
                        t_lastKey = it->first;
                        t_lastKeyChar = (it->second & kModsHasChar) ? static_cast<int>(it->second >> 24) : -1;
                    }
                    q.cooked.erase(it);
                }
                return true;
            }
            if (q.input.empty()) break;
            raw = q.input.front();
            q.input.pop_front();
        }
        MSG m;
        if (!CookInput(q, raw, m)) continue;
        std::lock_guard g(q.lock);
        std::uint32_t mods = raw.mods;
        if (raw.ch) mods |= kModsHasChar | (static_cast<std::uint32_t>(raw.ch) << 24);
        q.cooked.emplace_back(m, mods);
    }
    if (mn == 0 && mx == 0 ? true : (WM_PAINT >= mn && WM_PAINT <= mx)) {
        if (HWND h = PaintPending(hwnd)) {
            out = {h, WM_PAINT, 0, 0, Now(), cursor};
            return true;  // stays until the window is validated
        }
    }
    if (mn == 0 && mx == 0 ? true : (WM_TIMER >= mn && WM_TIMER <= mx)) {
        std::lock_guard g(q.lock);
        DWORD now = Now();
        for (auto& t : q.timers) {
            if (!TimeReached(now, t.due) || (hwnd && t.hwnd != hwnd)) continue;
            out = {t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), now, cursor};
            // Missed periods are not made up: the next one is a period from now.
            if (remove) t.due = now + t.period;
            return true;
        }
    }
    return false;
}

// Milliseconds until the next timer of the queue falls due (real clock only), or -1.
long NextTimerIn(ThreadQueue& q) {
    if (msgClock().manual.load()) return -1;
    std::lock_guard g(q.lock);
    long best = -1;
    DWORD now = Now();
    for (auto& t : q.timers) {
        long in = TimeReached(now, t.due) ? 0 : static_cast<long>(t.due - now);
        if (best < 0 || in < best) best = in;
    }
    return best;
}

}  // namespace

bool MessageKeyChar(const MSG& msg, unsigned char& ch) {
    // A display's key carries what it types; a key from InputKey leaves it to the guess.
    if (t_lastKeyChar < 0 || msg.hwnd != t_lastKey.hwnd || msg.message != t_lastKey.message ||
        msg.wParam != t_lastKey.wParam || msg.time != t_lastKey.time)
        return false;
    ch = static_cast<unsigned char>(t_lastKeyChar);
    return true;
}

void SetThreadWaitHook(std::function<void(long)> hook) { t_waitHook = std::move(hook); }

void ThreadQueue::wake() {
    {
        std::lock_guard g(lock);
        ++wakeups;
    }
    cv.notify_all();
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
    if (!t_queue.q) {
        t_queue.q = std::make_shared<ThreadQueue>();
        t_queue.q->thread = std::this_thread::get_id();
        std::lock_guard g(queues().lock);
        queues().byThread[t_queue.q->thread] = t_queue.q;
    }
    return t_queue.q;
}

std::shared_ptr<ThreadQueue> QueueOf(std::thread::id thread) {
    std::lock_guard g(queues().lock);
    auto it = queues().byThread.find(thread);
    return it == queues().byThread.end() ? nullptr : it->second.lock();
}

DWORD Now() {
    Clock& c = msgClock();
    if (c.manual.load()) return c.manualNow.load();
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - c.start).count());
}

}  // namespace win

using namespace win;

DWORD GetTickCount() { return Now(); }
DWORD GetMessageTime() { return t_messageTime; }

void SetManualMessageClock(bool manual) {
    Clock& c = msgClock();
    if (manual && !c.manual.load()) c.manualNow.store(Now());
    c.manual.store(manual);
}

void AdvanceMessageClock(DWORD ms) {
    msgClock().manualNow.fetch_add(ms);
    std::vector<std::shared_ptr<ThreadQueue>> all;
    {
        std::lock_guard g(queues().lock);
        for (auto& [id, weak] : queues().byThread)
            if (auto q = weak.lock()) all.push_back(q);
    }
    for (auto& q : all) q->wake();
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto w = Find(hwnd);
    if (!w) return 0;
    if (w->thread == std::this_thread::get_id()) return Call(hwnd, msg, wParam, lParam);
    // Another thread's window: the message waits in its queue until that thread retrieves
    // messages. The caller meanwhile answers messages sent to itself.
    auto q = w->queue;
    auto item = std::make_shared<SentItem>();
    item->msg = {hwnd, msg, wParam, lParam, Now(), {0, 0}};
    {
        std::lock_guard g(q->lock);
        if (!q->alive) return 0;
        q->sent.push_back(item);
        ++q->wakeups;
    }
    q->cv.notify_all();
    auto mine = CurrentQueue();
    while (true) {
        {
            std::unique_lock g(q->lock);
            if (q->cv.wait_for(g, std::chrono::milliseconds(5), [&] { return item->done || !q->alive; })) break;
        }
        if (!IsWindow(hwnd)) {
            std::lock_guard g(q->lock);
            q->sent.erase(std::remove(q->sent.begin(), q->sent.end(), item), q->sent.end());
            return 0;
        }
        RunIncoming(*mine);
    }
    std::lock_guard g(q->lock);
    return item->done ? item->result : 0;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> q;
    if (!hwnd) {
        q = CurrentQueue();
    } else {
        auto w = Find(hwnd);
        if (!w) return FALSE;
        q = w->queue;
    }
    POINT pt;
    GetCursorPos(&pt);
    {
        std::lock_guard g(q->lock);
        if (!q->alive) return FALSE;
        q->posted.push_back({hwnd, msg, wParam, lParam, Now(), pt});
        ++q->wakeups;
    }
    q->cv.notify_all();
    return TRUE;
}

BOOL PostThreadMessage(std::thread::id thread, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto q = QueueOf(thread);
    if (!q) return FALSE;
    {
        std::lock_guard g(q->lock);
        if (!q->alive) return FALSE;
        q->posted.push_back({nullptr, msg, wParam, lParam, Now(), {0, 0}});
        ++q->wakeups;
    }
    q->cv.notify_all();
    return TRUE;
}

bool PostThreadCall(std::thread::id thread, std::function<void()> call) {
    auto q = thread == std::this_thread::get_id() ? CurrentQueue() : QueueOf(thread);
    if (!q || !call) return false;
    {
        std::lock_guard g(q->lock);
        if (!q->alive) return false;
        q->calls.push_back(std::move(call));
        ++q->wakeups;
    }
    q->cv.notify_all();
    return true;
}

void WaitRunningCalls(const std::function<bool()>& done) {
    auto q = CurrentQueue();
    while (true) {
        unsigned long seen;
        {
            std::lock_guard g(q->lock);
            seen = q->wakeups;
        }
        RunIncoming(*q);
        if (done()) return;
        // Each invalid window is painted once per wake: a window procedure that leaves its
        // window invalid is painted again at the next wake, never in a spin.
        std::vector<HWND> painted;
        while (HWND h = PaintPending(nullptr)) {
            if (std::find(painted.begin(), painted.end(), h) != painted.end()) break;
            painted.push_back(h);
            Call(h, WM_PAINT, 0, 0);
        }
        if (done()) return;
        if (t_waitHook) {
            t_waitHook(-1);
            continue;
        }
        std::unique_lock g(q->lock);
        q->cv.wait(g, [&] { return q->wakeups != seen; });
    }
}

void PostQuitMessage(int exitCode) {
    auto q = CurrentQueue();
    {
        std::lock_guard g(q->lock);
        q->quit = true;
        q->quitCode = exitCode;
        ++q->wakeups;
    }
    q->cv.notify_all();
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT mn, UINT mx, UINT removeFlags) {
    if (!msg) return FALSE;
    auto q = CurrentQueue();
    MSG m;
    if (!Retrieve(*q, m, hwnd, mn, mx, (removeFlags & PM_REMOVE) != 0)) return FALSE;
    *msg = m;
    t_messageTime = m.time;
    return TRUE;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT mn, UINT mx) {
    if (!msg) return -1;
    if (hwnd && !IsWindow(hwnd)) return -1;
    auto q = CurrentQueue();
    while (true) {
        unsigned long seen;
        {
            std::lock_guard g(q->lock);
            seen = q->wakeups;
        }
        MSG m;
        if (Retrieve(*q, m, hwnd, mn, mx, true)) {
            *msg = m;
            t_messageTime = m.time;
            return m.message == WM_QUIT ? 0 : 1;
        }
        long timerIn = NextTimerIn(*q);
        if (t_waitHook) {
            t_waitHook(timerIn);
            continue;
        }
        std::unique_lock g(q->lock);
        auto woken = [&] { return q->wakeups != seen; };
        if (timerIn >= 0) q->cv.wait_for(g, std::chrono::milliseconds(timerIn + 1), woken);
        else q->cv.wait(g, woken);
    }
}

BOOL TranslateMessage(const MSG* msg) {
    // Keys that stand for a character post it as WM_CHAR: letters (capitals with Shift),
    // digits, the space and the control keys Backspace, Tab, Enter and Escape.
    if (!msg || msg->message != WM_KEYDOWN) return FALSE;
    WPARAM vk = msg->wParam;
    unsigned char given;
    if (MessageKeyChar(*msg, given)) {
        if (!given) return FALSE;
        PostMessage(msg->hwnd, WM_CHAR, given, msg->lParam);
        return TRUE;
    }
    int ch = -1;
    if (vk >= 'A' && vk <= 'Z') ch = (GetKeyState(VK_SHIFT) < 0) ? static_cast<int>(vk) : static_cast<int>(vk - 'A' + 'a');
    else if ((vk >= '0' && vk <= '9') || vk == VK_SPACE || vk == VK_BACK || vk == VK_TAB || vk == VK_RETURN ||
             vk == VK_ESCAPE)
        ch = static_cast<int>(vk);
    if (ch < 0) return FALSE;
    PostMessage(msg->hwnd, WM_CHAR, static_cast<WPARAM>(ch), msg->lParam);
    return TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg) return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    if (!msg->hwnd || !IsWindow(msg->hwnd)) return 0;
    return Call(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

int win::PumpMessagesThrough(const std::function<bool(MSG&)>& handled) {
    int n = 0;
    MSG m;
    // A window that keeps invalidating itself while it paints would keep this going; the
    // bound keeps a test from spinning.
    while (n < 100000 && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        if (!handled || !handled(m)) DispatchMessage(&m);
        ++n;
    }
    return n;
}

int PumpMessages() { return PumpMessagesThrough(nullptr); }

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    std::shared_ptr<ThreadQueue> q;
    if (hwnd) {
        auto w = Find(hwnd);
        if (!w || w->thread != std::this_thread::get_id()) return 0;
        q = w->queue;
    } else {
        q = CurrentQueue();
    }
    elapse = std::clamp<UINT>(elapse, 10, 0x7FFFFFFF);
    {
        std::lock_guard g(q->lock);
        if (!hwnd) {
            // A timer without a window gets an id of its own.
            UINT_PTR next = 1;
            for (auto& t : q->timers)
                if (!t.hwnd) next = std::max(next, t.id + 1);
            id = next;
        }
        auto it = std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
        Timer t{hwnd, id, elapse, Now() + elapse, proc};
        if (it != q->timers.end()) *it = t;
        else q->timers.push_back(t);
        ++q->wakeups;
    }
    q->cv.notify_all();
    return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::shared_ptr<ThreadQueue> q;
    if (hwnd) {
        auto w = Find(hwnd);
        if (!w) return FALSE;
        q = w->queue;
    } else {
        q = CurrentQueue();
    }
    std::lock_guard g(q->lock);
    auto it = std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == q->timers.end()) return FALSE;
    q->timers.erase(it);
    return TRUE;
}
