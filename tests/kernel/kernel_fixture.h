// Helpers for the kernel object's tests: a message-box recorder, an event log behind a
// connection-point sink, and a kernel object driven through IDispatch the way a script does.
#pragma once

#include "kernel/Q7_Numcore.h"
#include "platform/com/connpt.h"
#include "platform/com/dispimpl.h"
#include "platform/com/module.h"
#include "platform/text/codepage.h"
#include "platform/win/msgbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kerneltest {

using namespace std::chrono_literals;

// Records every message box shown while it lives and answers it: by `answer` when given,
// otherwise with the box's default button.
class BoxRecorder {
public:
    explicit BoxRecorder(std::function<int(const MessageBoxRequest&)> answer = {}) : answer_(std::move(answer)) {
        previous_ = SetMessageBoxPresenter([this](const MessageBoxRequest& r) {
            {
                std::lock_guard<std::mutex> g(lock_);
                boxes_.push_back(r);
            }
            return answer_ ? answer_(r) : DefaultMessageBoxButton(r.type);
        });
    }
    ~BoxRecorder() { SetMessageBoxPresenter(previous_); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<MessageBoxRequest> boxes() const {
        std::lock_guard<std::mutex> g(lock_);
        return boxes_;
    }
    // Boxes whose text is `text` (UTF-8).
    int count(const std::string& text) const {
        int n = 0;
        for (const MessageBoxRequest& b : boxes())
            if (b.text == text) ++n;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> g(lock_);
        boxes_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<MessageBoxRequest> boxes_;
    std::function<int(const MessageBoxRequest&)> answer_;
    MessageBoxPresenter previous_;
};

// The kernel's texts, as the string table gives them.
inline const std::string kMsg7 = "Предпринята попытка обращения к блоку\nс незарегистрированным идентификатором";
inline const std::string kMsg10 =
    "3 секунды математическое ядро\nпродолжает выполнять шаг сиуляции.\n\nЗавершить работу ядра принудительно?";
inline const std::string kMsg11 = "Математическое ядро активно. Изменения\nвозможны после завершения симуляции.";
inline const std::string kMsg12 =
    "Вы забыли установить свойства симмуляции.\nРасчет выполняется с настройками по умолчанию:\n0, 0.01 .. 1; Euler; ...";

struct Event {
    DISPID id;
    std::vector<LONG> args;
};

// Collects the events of one kernel: an IDispatch sink whose members 1, 2 and 3 are RunIn,
// SV_Add and ModelIn. `onRunIn` runs inside the RunIn member, on the firing thread.
class EventLog {
public:
    EventLog() {
        FunctionDispatch* d = FunctionDispatch::create();
        d->alsoAnswers(DIID__IQ7_NumcoreEvents);
        for (DISPID id : {1, 2, 3})
            d->add(id, id == 1 ? "RunIn" : id == 2 ? "SV_Add" : "ModelIn",
                   [this, id](WORD, std::vector<VARIANT>& args, VARIANT*) {
                       Event e{id, {}};
                       for (VARIANT& a : args) {
                           CComVariant v(a);
                           v.changeType(VT_I4);
                           e.args.push_back(v.lVal);
                       }
                       {
                           std::lock_guard<std::mutex> g(lock_);
                           events_.push_back(e);
                       }
                       changed_.notify_all();
                       if (id == 1 && onRunIn) onRunIn(e.args.at(0));
                       return S_OK;
                   });
        sink_ = ComPtr<IDispatch>(d);
    }

    IDispatch* sink() const { return sink_.get(); }
    std::vector<Event> events() const {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }
    std::vector<LONG> stages() const {
        std::vector<LONG> s;
        for (const Event& e : events())
            if (e.id == 1) s.push_back(e.args.at(0));
        return s;
    }
    // Waits (a guard against a hang, not a timing check) until `n` RunIn have arrived.
    bool waitForStages(std::size_t n, std::chrono::milliseconds limit = 20s) const {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, limit, [&] {
            std::size_t k = 0;
            for (const Event& e : events_) k += e.id == 1;
            return k >= n;
        });
    }
    std::function<void(LONG)> onRunIn;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    ComPtr<IDispatch> sink_;
};

// A kernel object created directly, with the log's sink connected, called by member name.
class Kernel {
public:
    // `module`, when given, stays locked while the object lives.
    explicit Kernel(EventLog* log = nullptr, ComModule* module = nullptr) {
        EXPECT_EQ(CQ7_Numcore2::CreateInstance(module, IID_IDispatch, disp.putVoid()), S_OK);
        object = static_cast<CQ7_Numcore2*>(static_cast<IQ7_Numcore*>(disp.get()));
        if (log) {
            EXPECT_EQ(AtlAdvise(disp.get(), log->sink(), DIID__IQ7_NumcoreEvents, &cookie), S_OK);
        }
    }
    // Releases the object; its worker has ended when this returns, unless an abandoned
    // worker still keeps the object alive.
    void release() {
        object = nullptr;
        disp.reset();
    }

    HRESULT call(const char* name, std::vector<VARIANT> args = {}) {
        return DispInvokeByName(disp.get(), name, DISPATCH_METHOD, std::move(args), nullptr);
    }
    HRESULT put(const char* name, VARIANT value) {
        return DispInvokeByName(disp.get(), name, DISPATCH_PROPERTYPUT, {value}, nullptr);
    }
    CComVariant get(const char* name, std::vector<VARIANT> args = {}) {
        CComVariant r;
        EXPECT_EQ(DispInvokeByName(disp.get(), name, DISPATCH_PROPERTYGET, std::move(args), &r), S_OK);
        return r;
    }
    LONG version() {
        CComVariant v = get("Version");
        v.changeType(VT_I4);
        return v.lVal;
    }
    double blkState(LONG idBlk, SHORT indexOut) {
        CComVariant v = get("getBlkState", {CComVariant(idBlk), CComVariant(indexOut)});
        EXPECT_EQ(v.vt, VT_R8);
        return v.dblVal;
    }
    void createBlock(LONG libId, SHORT in, SHORT out, SHORT prm) {
        EXPECT_EQ(call("createBlock", {CComVariant(libId), CComVariant(in), CComVariant(out), CComVariant(prm)}), S_OK);
    }
    // A model of one constant source that runs for as long as a test needs: 10^9 steps.
    void recordEndlessModel() {
        createBlock(700, 0, 1, 1);
        EXPECT_EQ(call("setSimProp", {CComVariant(0.0), CComVariant(1e9), CComVariant(1.0)}), S_OK);
    }

    ComPtr<IDispatch> disp;
    CQ7_Numcore2* object = nullptr;
    DWORD cookie = 0;
};

}  // namespace kerneltest
