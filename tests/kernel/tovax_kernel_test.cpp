// loadTovax through the kernel object: SV_Add, message 9 for texts that do not load, the
// state gate of mode 1, and a loaded chain that runs.
#include "kernel/Q7_Numcore.h"
#include "message_log.h"

#include "platform/com/dispimpl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr const char* kMsg9 = "Неуспешный вызов MSXML-COM-сервера.";
constexpr const char* kMsg11 = "Математическое ядро активно. Изменения\nвозможны после завершения симуляции.";

// Numbered from 1 in text order: const 1, gain 2, Oscillograph 3. The gain's output therefore
// settles at 2 * 3 = 6, and the run takes steps of 0.1 up to 0.5.
const std::string kChain =
    "<Tovax><block name=\"model\">"
    "<simproperties a=\"0\" b=\"0.1\" c=\"0.5\" d=\"0\" e=\"\" f=\"\" g=\"Euler\" h=\"\" i=\"True\" j=\"0\"/>"
    "<space>"
    "<block name=\"const\"><output><wire idref=\"g1\"/></output><param value=\"2\" name=\"Value\"/></block>"
    "<block name=\"gain\"><input id=\"g1\"/><output><wire idref=\"o1\"/></output><param value=\"3\" name=\"K\"/></block>"
    "<block name=\"Oscillograph\"><input id=\"o1\"/></block>"
    "</space></block></Tovax>";

// Owns one reference to a kernel object from construction to destruction and collects its SV_Add
// callbacks. The callback lambda captures `this`, so a Kernel must stay at its address while the
// object behind it can still fire. lock_ guards svAdds_, which the callback fills and the test
// body reads.
class Kernel {
public:
    Kernel() {
        void* p = nullptr;
        EXPECT_EQ(CQ7_Numcore2::CreateInstance(nullptr, IID_IQ7_Numcore, &p), S_OK);
        k_ = static_cast<IQ7_Numcore*>(p);
        FunctionDispatch* handler = FunctionDispatch::create();
        handler->AddRef();  // created without references
        // The arguments arrive as library id, then block id, so the oscilloscope of kChain gives
        // the pair {805, 3}. A call with another number of arguments leaves no pair, and the test
        // then sees it as a missing entry.
        handler->add(0, "SV_Add", [this](WORD, std::vector<VARIANT>& args, VARIANT*) {
            std::lock_guard<std::mutex> g(lock_);
            if (args.size() == 2) svAdds_.emplace_back(args[0].lVal, args[1].lVal);
            return S_OK;
        });
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_DISPATCH;
        v.pdispVal = handler;
        k_->put_onSV_Add(v);
        // Drops the reference taken after create(). From here the handler stays alive through
        // whatever reference the property holds.
        handler->Release();
    }
    ~Kernel() {
        if (k_) k_->Release();
    }
    IQ7_Numcore* operator->() const { return k_; }
    // The downcast is valid because the constructor obtained the pointer from
    // CQ7_Numcore2::CreateInstance. It gives the tests currentState and workerParked, which they
    // poll on the object itself.
    CQ7_Numcore2* object() const { return static_cast<CQ7_Numcore2*>(k_); }

    // The result of loadTovax is dropped on purpose of the tests' shape: a refused text is
    // observed through the message box and the missing SV_Add pairs. The string is freed when b
    // leaves scope, after the call has returned.
    void load(const std::string& text, BYTE mode) {
        CComBSTR b(text);
        k_->loadTovax(b.get(), mode);
    }
    // Returns a copy made under the lock, so a caller can compare it while later callbacks append
    // to the original.
    std::vector<std::pair<LONG, LONG>> svAdds() {
        std::lock_guard<std::mutex> g(lock_);
        return svAdds_;
    }
    // Waits until a run has ended and the worker parked; false if it never does.
    bool waitEnded() {
        // 1000 polls of 10 ms give a run about ten seconds to finish before the test fails instead
        // of hanging.
        for (int i = 0; i < 1000; ++i) {
            if (object()->currentState() == nc_SimEnded && object()->workerParked()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    IQ7_Numcore* k_ = nullptr;
    std::mutex lock_;
    std::vector<std::pair<LONG, LONG>> svAdds_;
};

// Mode 1 applies the settings of the text as well as its model. SV_Add has fired by the time load
// returns; the block state is read only after waitEnded, when the worker is parked.
TEST(TovaxKernel, ALoadedChainFiresSvAddAndRuns) {
    MessageLog log;
    Kernel k;
    k.load(kChain, 1);
    EXPECT_EQ(k.svAdds(), (std::vector<std::pair<LONG, LONG>>{{805, 3}}));
    k->ReStart();
    ASSERT_TRUE(k.waitEnded());
    double out = 0.0;
    k->get_getBlkState(2, 1, &out);
    EXPECT_DOUBLE_EQ(out, 6.0);  // const 2 through gain 3
    for (const MessageBoxRequest& b : log.boxes) EXPECT_NE(b.text, kMsg9);
}

TEST(TovaxKernel, ASecondLoadNumbersOnFromTheFirst) {
    MessageLog log;
    Kernel k;
    k.load(kChain, 0);
    k.load(kChain, 0);
    // The second chain is blocks 4, 5, 6: its oscilloscope is 6, and its gain (5) is fed by
    // its own const (4).
    EXPECT_EQ(k.svAdds(), (std::vector<std::pair<LONG, LONG>>{{805, 3}, {805, 6}}));
    k->ReStart();
    ASSERT_TRUE(k.waitEnded());
    double out = 0.0;
    k->get_getBlkState(5, 1, &out);
    EXPECT_DOUBLE_EQ(out, 6.0);
}

TEST(TovaxKernel, TextsThatDoNotLoadShowMessage9AndRecordNothing) {
    // Entity a is 10 characters and each further entity repeats the one before ten times: b is
    // 100, c 1,000 and d 10,000 characters, used as a block name.
    std::string bomb = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                       "<r><block name=\"model\"><space><block name=\"&d;\"/></space></block></r>";
    // About 52 million bytes in the range 1 to 255, so no zero byte occurs in the text. The fixed
    // seed makes every run use the same bytes.
    std::string junk(50u << 20, '\0');
    std::mt19937 gen(3);
    for (char& c : junk) c = static_cast<char>(1 + gen() % 255);
    // The truncated text loses its three closing tags and is cut inside the Oscillograph's input
    // tag.
    const std::string texts[] = {
        kChain.substr(0, kChain.size() - 40),                     // truncated
        "<html><p/></html>",                                       // wrong root
        "<Tovax><block name=\"model\"><space/></block></Tovax>",  // no simproperties
        "<Tovax><block name=\"model\"><simproperties a=\"0\"/><space/></block></Tovax>",  // too few settings
        bomb,
        junk,
        "",
    };
    for (const std::string& text : texts) {
        // A fresh log and kernel for each text keep the box count at exactly one and the block
        // numbering at its start.
        MessageLog log;
        Kernel k;
        k.load(text, 1);
        ASSERT_EQ(log.boxes.size(), 1u) << text.substr(0, 60);
        EXPECT_EQ(log.boxes[0].text, kMsg9);
        EXPECT_EQ(log.boxes[0].caption, "Q7.Numcore");
        EXPECT_EQ(log.boxes[0].type, MB_OK | MB_ICONINFORMATION);
        EXPECT_TRUE(k.svAdds().empty());
        // Nothing was recorded: a good chain loaded next still starts at block 1.
        k.load(kChain, 0);
        EXPECT_EQ(k.svAdds(), (std::vector<std::pair<LONG, LONG>>{{805, 3}}));
    }
}

// The message and the recording are independent: the refused settings bring up message 11, yet the
// chain is still recorded and SV_Add still fires for block 3.
TEST(TovaxKernel, ModeOneWhileSuspendedKeepsTheSettingsButRecordsTheModel) {
    MessageLog log;
    Kernel k;
    k->Suspend();  // state 5: setSimProp would be refused
    k.load(kChain, 1);
    ASSERT_EQ(log.boxes.size(), 1u);
    EXPECT_EQ(log.boxes[0].text, kMsg11);
    EXPECT_EQ(log.boxes[0].caption, "Q7.Numcore");
    EXPECT_EQ(k.svAdds(), (std::vector<std::pair<LONG, LONG>>{{805, 3}}));
    k->Break();
}

}  // namespace
