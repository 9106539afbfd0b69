/*
 * Answers message boxes without a screen: a presenter gets the request and its return value
 * becomes the result of the box, while without one the text goes to stderr and the default button
 * is taken. Beeps go to a recorder in the same manner. Both hooks outlive a test, so a test that
 * sets one clears it with an empty function.
 */
#include "tests/platform/testcom/fixture.h"

#include "platform/text/codepage.h"
#include "platform/win/msgbox.h"

#include <mutex>
#include <vector>

namespace {

TEST_F(CalcTest, PresenterAnswersABoxShownFromAWorkerThread) {
    std::vector<MessageBoxRequest> seen;
    // The presenter runs on the worker thread that shows the box.
    std::mutex lock;
    SetMessageBoxPresenter([&](const MessageBoxRequest& r) {
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(r);
        return IDNO;
    });
    CComVariant r;
    ASSERT_EQ(call("AskFromThread", DISPATCH_METHOD, {CComVariant("Завершить?")}, &r), S_OK);
    SetMessageBoxPresenter({});
    EXPECT_EQ(r.lVal, IDNO);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Завершить?");
    EXPECT_EQ(seen[0].caption, "TestCalc");
    EXPECT_EQ(seen[0].type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(seen[0].owner, nullptr);
    EXPECT_NE(seen[0].thread, std::this_thread::get_id());
}

TEST(MessageBox, WithoutPresenterPrintsAndTakesTheDefaultButton) {
    testing::internal::CaptureStderr();
    std::string text = text::Utf8ToCp1251("Вы забыли установить свойства");
    std::string caption = text::Utf8ToCp1251("Q7.Dashtor");
    int b = MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(b, IDOK);
    // The arguments are Windows-1251, the printed line is UTF-8.
    EXPECT_EQ(err, "Q7.Dashtor: Вы забыли установить свойства\n");
}

TEST(MessageBox, DefaultButtons) {
    struct { UINT type; int button; } cases[] = {
        {MB_OK, IDOK}, {MB_OKCANCEL, IDOK}, {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDYES}, {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL}, {MB_RETRYCANCEL, IDRETRY},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
    };
    for (auto c : cases) EXPECT_EQ(DefaultMessageBoxButton(c.type), c.button) << c.type;
}

TEST(MessageBox, BeepsAreRecorded) {
    std::vector<UINT> beeps;
    SetMessageBeepRecorder([&](UINT t) { beeps.push_back(t); });
    MessageBeep(MB_ICONEXCLAMATION);
    SetMessageBeepRecorder({});
    // Comes after the recorder is removed, so it must not appear in the list.
    MessageBeep(MB_OK);
    EXPECT_EQ(beeps, (std::vector<UINT>{MB_ICONEXCLAMATION}));
}

}  // namespace
