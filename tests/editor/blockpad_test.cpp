// The editor control's shell with a recording kernel (and the real one for Model Info): its
// menu 201, the context menu's states, the kernel's link and sink, scrolling, the hosting
// windows' notifications, Model Info and About, release, and bad input through IQ7_Blockpad.
#include <gtest/gtest.h>

#include <chrono>
#include <dlfcn.h>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "editor/Q7_Blockpad.h"
#include "editor_fixture.h"
#include "fake_kernel.h"
#include "modules/Tolmaro3/menus.h"
#include "modules/Tolmaro3/resources.h"
#include "platform/com/dispimpl.h"
#include "platform/text/codepage.h"
#include "platform/win/msgbox.h"

namespace {

// Gives "Suite.Test" for the running test, which the tests pass to FakeKernelRegistration as its
// name. It can only be called while a test runs, because current_test_info() is null outside one
// and is dereferenced here.
std::string testName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// Runs `body` on a thread of its own and fails the test if it does not finish in time.
void underWatchdog(const std::function<void()>& body, int seconds = 30) {
    // launch::async forces a new thread. With the default policy the body could be deferred, and
    // wait_for would then answer deferred instead of ready. Windows made in the body belong to
    // that thread, so the body has to pump its own messages.
    auto done = std::async(std::launch::async, body);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(seconds)), std::future_status::ready) << "hung";
    // get() rethrows an exception that left the body, which wait_for alone would not reveal.
    done.get();
}

// Makes a visible top-level window to hold the control. It stands at 100,50 and not at the
// screen's corner, so client and screen coordinates differ and a test notices when one is used for
// the other.
HWND makeHostWindow() {
    // The static's initializer registers the class on the first call only. Registering the same
    // class name a second time in the process would fail, and many tests come through here.
    static const bool registered = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = "BlockpadTestHost";
        return RegisterClassExA(&wc) != 0;
    }();
    (void)registered;
    return CreateWindowExA(0, "BlockpadTestHost", "host", WS_OVERLAPPED | WS_VISIBLE, 100, 50, 500, 400, nullptr,
                           nullptr, nullptr, nullptr);
}

// A control (and, when asked, its window inside a host window) on the calling thread.
struct Shell {
    // Checks with EXPECT and not ASSERT, because a fatal assertion returns from its function and
    // cannot be used in a constructor. A test that depends on the control therefore makes its own
    // ASSERT afterwards where it matters.
    explicit Shell(bool withWindow = true) {
        IQ7_Blockpad* p = nullptr;
        EXPECT_EQ(CQ7_Blockpad::CreateInstance(nullptr, IID_IQ7_Blockpad, reinterpret_cast<void**>(&p)), S_OK);
        // The reference that CreateInstance handed out is kept in `control` and given back by
        // release().
        control = static_cast<CQ7_Blockpad*>(p);
        if (!withWindow) return;
        host = makeHostWindow();
        // The control covers 400 by 300 pixels, so the 395,295 used by the menu tests lies just
        // inside its bottom right corner, away from the shapes.
        RECT rc{0, 0, 400, 300};
        EXPECT_EQ(control->CreateControlWindow(host, &rc, &window), S_OK);
        // Handles what creation left in the queue, so a test starts from a settled window.
        PumpMessages();
    }
    // The control is released while its window and the host still exist. Only then is the host
    // destroyed, and the last pump handles the messages that both steps posted.
    ~Shell() {
        release();
        if (host != nullptr) DestroyWindow(host);
        PumpMessages();
    }
    // Can be called more than once: the pointer is nulled after the Release, so the destructor
    // does nothing further for a test that already released the control. Afterwards doc() must not
    // be used, since it goes through `control`.
    void release() {
        if (control != nullptr) static_cast<IQ7_Blockpad*>(control)->Release();
        control = nullptr;
    }
    CModelSpace& doc() { return *control->document(); }

    CQ7_Blockpad* control = nullptr;
    // Both handles stay null when the shell is made without a window.
    HWND host = nullptr;
    HWND window = nullptr;
};

// The menu as the presenter sees it, one line per item, two spaces per level.
void dump(const std::vector<MenuItemView>& items, int depth, std::ostringstream& out) {
    for (const MenuItemView& v : items) {
        out << std::string(depth * 2, ' ');
        if (v.separator)
            out << "-";
        else if (v.popup)
            out << v.text << ":";
        else
            out << v.text << " " << v.id;
        // The mark comes last on the line, as in "ABCD 32791 (grayed)", and can also follow a
        // submenu's colon.
        if (v.grayed) out << " (grayed)";
        out << "\n";
        if (v.popup) dump(v.items, depth + 1, out);
    }
}

// What the next shown menu offered.
struct MenuCapture {
    // Puts a recording presenter in place of the current one for the object's lifetime. The lambda
    // holds `this`, so the object must stay where it is until its destructor restores the previous
    // presenter; nested captures have to end in reverse order.
    MenuCapture() {
        previous = SetMenuPresenter([this](const MenuRequest& r) {
            ++shown;
            // Each menu overwrites the items and the point, so they describe the latest one, while
            // `shown` keeps counting.
            items = r.items;
            point = r.pt;
            return answer;
        });
    }
    ~MenuCapture() { SetMenuPresenter(previous); }
    // A missing item fails the test and counts as grayed, which spares the caller a null pointer
    // and lets the remaining checks run.
    bool grayed(UINT id) const {
        const MenuItemView* v = FindMenuItem(items, id);
        EXPECT_NE(v, nullptr) << id;
        return v == nullptr || v->grayed;
    }
    MenuPresenter previous;
    std::vector<MenuItemView> items;
    // In screen coordinates, as the tests confirm by comparing it with a point passed through
    // ClientToScreen.
    POINT point{};
    int shown = 0;
    // Handed back to whoever showed the menu. It stays 0 throughout these tests, which look only
    // at what was offered.
    UINT answer = 0;
};

// Records message boxes in the order they are shown and answers IDOK at once, so a command that
// opens one returns without waiting for a person. As with MenuCapture, the presenter refers to
// this object and is put back when it goes.
struct BoxCapture {
    BoxCapture() {
        previous = SetMessageBoxPresenter([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return IDOK;
        });
    }
    ~BoxCapture() { SetMessageBoxPresenter(previous); }
    MessageBoxPresenter previous;
    std::vector<MessageBoxRequest> boxes;
};

// A stand-in shape put straight into the root level (kinds whose classes come later).
CShaTemplate* placeStandIn(CModelSpace& doc, std::int32_t id, int column, int row) {
    // The shape goes to the root level directly, without passing through addShape. Column and row
    // are cells of 10 pixels, so column 10, row 2 puts its corner at pixel 100,20 while the origin
    // is 0.
    auto* s = new StandInShape(&doc, column, row, findBlockDesc(id));
    doc.m_pRootLevel->appendShape(s);
    return s;
}

// x and y are client pixels of the window. SendMessage returns only after the handler has run, so
// a menu opened by the click has already reached the presenter when this function returns.
void rightClick(HWND window, int x, int y, WPARAM flags = 0) {
    SendMessage(window, WM_RBUTTONUP, flags, MAKELPARAM(x, y));
}

TEST(BlockpadMenu, Menu201HoldsEveryItemOfTheEditor) {
    // Compared as one text, so order, nesting, ids and gray marks all count. A lookup by id would
    // not be enough: 32878, 32879 and 32880 occur twice, enabled under one submenu and grayed
    // under another.
    const char* expected = R"(Shape:
  Параметры ... 32768
  Справка ... 32769 (grayed)
  Удалить 32770
  Отразить 32771
  Повернуть на 90 32772 (grayed)
  Инкапсулировать 32773 (grayed)
Space :
  Блоки:
    С эффектом памяти:
      1/s 32796
      1/s+reset 32797
      1/s+limit 32798
      1/z 32799
      1/z+clk 32800
      1/e 32801
      1/e+tay 32802
      -
      S&H 32803
      -
      unknown 32804
      constraint 32805
    Арифметические:
      Summator 32806
      gain 32807
      -
      * 32808
      / 32809
      1/X 32810
      sqrt 32811
      pow 32812
    Трансцендентные:
      cos 32813
      acos 32814
      cosh 32815
      sin 32816
      asin 32817
      sinh 32818
      tan 32819
      atan2 32820
      tanh 32821
      exp 32822
      ln 32823
      log10 32824
    Логические:
      Not 32825
      Logic 32826
    Нелинейные:
      Comparator 32827
      hComparator 32828
      sign 32829
      abs 32830
      quantize 32831
      deadband 32832
      crossDetect 32833
      relay 32834
      limit 32835
      max 32836
      min 32837
      multiplexer 32838
    Генераторы:
      const 32839
      pulsTrain 32840
      Delta(t-dT) 32841
      1(t-dT) 32842
      v(t-dT) 32843
      a(t-dT) 32844
      sawtoothWave 32845
      triangleWave 32846
      squareWave 32847
      sinWave 32848
      gaussian 32849
      noise 32850
      prbs 32851
    Приборы:
      Oscillograph 32875
      Meter 32876
      Slider 32877
    Порты:
      rNumcoreVar 32852
      wSimTimeVar 32853
      rUserVar 32854
      wUserVar 32855
      event 32856
      stop 32857
      -
      ABCDInp 32863
      ABCDOut 32864
    Вспомогательные:
      wirePositioner 32858
      Compound 32859
      dlgConst 32868
      sTerminal 32860
      dTerminal 32861
      label 32862
  Звенья:
    s на 1/s 32912
    s на 1/z 32913
    1/(1+Ts) 32914
    k/(1+2zTs+TTss) 32915
    k/(s(1+Ts)) 32916
    ks/(1+Ts) 32917
    PI 32918
    s-PID 32919
    z-PID 32920
    W(s) 32921
    W(z) 32922
    s-Аппроксиматор 1/z 32926
    z-Аппроксиматор 1/s 32927
    Корректирующие:
      Пассивное I 32923
      Пассивное D 32924
      Пассивное ID 32925
    Инструментальные:
      s-Аппроксиматор S&H 32928
      z-Аппроксиматор S&H 32929
      Скользящее среднее 32930
      Фурье-фильтр 32931
      Интегратор угла 32937
      Ротатор 32938
    Нелинейные:
      Сигнум-реле 32932
      pHyst-реле 32933
      nHyst-реле 32934
      Люфт 32935
      Упор 32936
  RLC EJ:
    Элементы:
      R 32881
      L 32882
      C 32883
      E 32884
      J 32885
      D 32887
      GND 32880
      Node 32878
      Node- 32879
    Модели:
      R 32941
      L 32942
      C 32943
      E 32944
      J 32945
      D 32947
      GND 32880 (grayed)
      Node 32878 (grayed)
      Node- 32879 (grayed)
    Вспомогательные:
      rTmnlRef 32867
      rNodeRef 32866
      wNodeRef 32865
      1-B2W 32888
      2-B2W 32889
  Устройства:
    Элементы:
      ET 32890
      VD 32891
      VZ 32892
      2-VZ 32893
      VS 32894
      p-VS 32895
      n-VS 32896
      p-2VS 32897
      NPN 32898
      PNP 32899
      n-MOS off 32900
      p-MOS off 32901
      n-MOS on 32902
      p-MOS on 32903
      OA3 32904
      Fe 32905
    Модели:
      ET 32950
      VD 32951
      VZ 32952
      2-VZ 32953
      VS 32954
      p-VS 32955
      n-VS 32956
      p-2VS 32957
      NPN 32958
      PNP 32959
      n-MOS off 32960
      p-MOS off 32961
      n-MOS on 32962
      p-MOS on 32963
      OA3 32964
      Fe 32965
      DC Machine 32966
      1Ph AC Motor 32967
      DQ AC Machine 32968
      2Ph AC Machine 32969
      3Ph AC Machine 32970
      3Ph S-Machine 32971
  -
  Симуляция:
    Настройки ... 32785
    -
    Start 32786 (grayed)
    By Step 32787 (grayed)
    Resume 32788 (grayed)
    Suspend 32789 (grayed)
    Break 32790 (grayed)
  Анализ:
    ABCD 32791 (grayed)
    ЧХ (FR) ... 32792
    Model Info 32794
  Сервис:
    Сетка 32778
    COM-экспорт 32779
    О программе 32780
Tmnl:
  Добавить вывод 32775
  Удалить вывод 32776
)";
    // The menu is loaded straight from the resources with no control involved, so the gray marks
    // are those stored in the resource and not the ones a control sets before showing it.
    HMENU menu = LoadMenu(Tolmaro3Instance(), MAKEINTRESOURCE(IDR_BLOCKPAD_MENU));
    ASSERT_NE(menu, nullptr);
    HWND owner = makeHostWindow();
    MenuCapture capture;
    // Goes to the presenter that `capture` installed, so nothing waits for a choice on the screen.
    TrackPopupMenu(menu, TPM_LEFTBUTTON, 0, 0, 0, owner, nullptr);
    ASSERT_EQ(capture.shown, 1);
    std::ostringstream got;
    dump(capture.items, 0, got);
    EXPECT_EQ(got.str(), expected);
    // "Space " keeps its trailing space in the stored text too.
    ASSERT_EQ(capture.items.size(), 3u);
    EXPECT_EQ(capture.items[1].rawText, "Space ");
    DestroyMenu(menu);
    DestroyWindow(owner);
}

TEST(BlockpadLink, TheKernelIsMadeByItsProgIdToldTheClientVersionAndAdvised) {
    // The second argument decides whether a fake kernel is there for the control to find. The
    // registration must come before the Shell, because the control makes its kernel while it is
    // being created.
    FakeKernelRegistration reg(testName(), true);
    {
        Shell shell;
        ASSERT_NE(shell.doc().m_pKernel, nullptr);
        FakeKernel* k = FakeKernel::last;
        // Exact equality also fixes the order: the sink's connection point is looked up first and
        // the client version is told second, with no other recorded call.
        EXPECT_EQ(k->calls(), (std::vector<std::string>{"FindConnectionPoint", "put_Version(2107)"}));
        EXPECT_NE(shell.control->sinkCookie(), kNoSinkCookie);
        // Bit 0 stands for Start, bit 1 for By Step, bit 2 for Resume, bit 3 for Suspend and bit 4
        // for Break. 0x03 therefore enables Start and By Step only.
        EXPECT_EQ(shell.control->simMenuState(), 0x03);
        EXPECT_EQ(shell.control->currentCursor(), LoadCursor(nullptr, IDC_UPARROW));
        // Position 2 is the resting place at which the origin is 0; the scrolling test shows the
        // relation between the two.
        EXPECT_EQ(shell.control->scrollPosition(SB_VERT), 2);
        EXPECT_EQ(shell.control->scrollPosition(SB_HORZ), 2);
        EXPECT_EQ(shell.doc().m_hControlWindow, shell.window);
    }
    // Checked after the Shell's scope has ended: a reference that the control failed to give back
    // would keep the count above 0.
    EXPECT_EQ(FakeKernel::alive, 0);
}

TEST(BlockpadLink, WithoutAKernelTheControlIsAnEditorWithTheSimulationItemsGrayed) {
    FakeKernelRegistration reg(testName(), false);
    Shell shell;
    EXPECT_EQ(shell.doc().m_pKernel, nullptr);
    EXPECT_EQ(shell.control->simMenuState(), 0);
    EXPECT_EQ(shell.control->sinkCookie(), kNoSinkCookie);
    shell.control->OnRunIn(6);  // a state that is never used without a kernel
    MenuCapture menu;
    rightClick(shell.window, 395, 295);
    ASSERT_EQ(menu.shown, 1);
    // With a kernel, stage 6 enables Start and By Step. Here these two must stay grayed as well,
    // although OnRunIn(6) was just called directly.
    for (UINT id : {cmd::SimStart, cmd::SimByStep, cmd::SimResume, cmd::SimSuspend, cmd::SimBreak})
        EXPECT_TRUE(menu.grayed(id)) << id;
    // Commands that need a kernel or a context shape do nothing.
    for (UINT id : {cmd::SimSuspend, cmd::SimBreak, cmd::ShapeDelete, cmd::ShapeParams, cmd::AddTerminal})
        SendMessage(shell.window, WM_COMMAND, id, 0);
}

// The Simulation items after each RunIn, as the next menu over an empty place shows them.
TEST(BlockpadContextMenu, SimulationItemsFollowTheLastStage) {
    FakeKernelRegistration reg(testName(), true);
    Shell shell;
    struct Step {
        LONG stage;
        std::uint8_t state;
    };
    // 0x17 is binary 10111, which leaves only Suspend grayed; 0x18 is 11000, Suspend and Break.
    // The steps run on one control, so each must replace the whole state left by the one before.
    // Stage 6 comes twice to show that the items return after 1 and 101 have grayed them.
    const Step steps[] = {{5, 0x17}, {4, 0x17}, {7, 0x17}, {2, 0x18}, {6, 0x03}, {3, 0x18}, {1, 0x00}, {101, 0x00}, {6, 0x03}};
    // The order is that of the state's bits, since the loops below use the index as the bit
    // number.
    const UINT items[] = {cmd::SimStart, cmd::SimByStep, cmd::SimResume, cmd::SimSuspend, cmd::SimBreak};
    {
        MenuCapture menu;
        rightClick(shell.window, 395, 295);
        for (int bit = 0; bit < 5; ++bit) EXPECT_EQ(menu.grayed(items[bit]), !((0x03 >> bit) & 1)) << "before any run";
    }
    for (const Step& s : steps) {
        SCOPED_TRACE(s.stage);
        // fireRunIn answers how many sinks it reached: 1 here, and 0 once the control has let go,
        // as the release test shows.
        EXPECT_EQ(FakeKernel::last->fireRunIn(s.stage), 1);
        EXPECT_EQ(shell.control->simMenuState(), s.state);
        MenuCapture menu;
        rightClick(shell.window, 395, 295);
        ASSERT_EQ(menu.shown, 1);
        // For 0x18 and bit 3, (0x18 >> 3) & 1 is 1, so Suspend must not be grayed; for bit 0 the
        // result is 0 and Start must be.
        for (int bit = 0; bit < 5; ++bit) EXPECT_EQ(menu.grayed(items[bit]), !((s.state >> bit) & 1)) << items[bit];
    }
}

TEST(BlockpadContextMenu, ThePopupFollowsWhatIsUnderTheCursor) {
    FakeKernelRegistration reg(testName(), false);
    Shell shell;
    CModelSpace& doc = shell.doc();
    placeStandIn(doc, 1000, 2, 2);  // a node: no parameters, not a container (pixels 20..59)
    placeStandIn(doc, 2001, 10, 2);  // a device-model root: no parameters, but a container
    shell.doc().addShape(700, 20, 2, kPlacementNotGiven, kSizeNotGiven);  // a constant: one parameter
    struct Case {
        const char* what;
        int x, y;
        WPARAM flags;
        int shown;
        const char* popup;  // the first item's text
        int paramsGrayed;   // -1: not that popup
        int rotateGrayed;
    };
    // The first item's text tells which popup was opened: "Параметры ..." begins the shape's and
    // "Блоки" the sheet's. Parameters is enabled for a shape that has some or is a container, and
    // Rotate only for the container.
    const Case cases[] = {
        {"a node", 35, 35, 0, 1, "Параметры ...", 1, 1},
        {"a device-model root", 115, 35, 0, 1, "Параметры ...", 0, 0},
        {"a constant", 205, 25, 0, 1, "Параметры ...", 0, 1},
        {"the empty sheet", 300, 250, 0, 1, "Блоки", -1, -1},
        {"with Ctrl held", 300, 250, MK_CONTROL, 0, nullptr, -1, -1},
        {"with the left button held", 35, 35, MK_LBUTTON, 0, nullptr, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case starts `shown` at 0, so the count belongs to this click
        // alone.
        MenuCapture menu;
        rightClick(shell.window, c.x, c.y, c.flags);
        ASSERT_EQ(menu.shown, c.shown);
        // No menu was shown, so there are no items or point to examine.
        if (c.shown == 0) continue;
        EXPECT_EQ(menu.items.at(0).text, c.popup);
        POINT screen{c.x, c.y};
        ClientToScreen(shell.window, &screen);
        EXPECT_EQ(menu.point.x, screen.x);
        EXPECT_EQ(menu.point.y, screen.y);
        // The document remembers the click in client pixels, whereas the menu was given the same
        // point in screen pixels.
        EXPECT_EQ(doc.m_currentPoint.x, c.x);
        if (c.paramsGrayed >= 0) {
            EXPECT_EQ(menu.grayed(cmd::ShapeParams), c.paramsGrayed == 1);
        }
        if (c.rotateGrayed >= 0) {
            EXPECT_EQ(menu.grayed(cmd::ShapeRotate), c.rotateGrayed == 1);
        }
    }
    EXPECT_EQ(shell.control->currentCursor(), LoadCursor(nullptr, IDC_ARROW));
}

TEST(BlockpadScrolling, LinesPagesAndTheThumbMoveTheOriginWithinTheRange) {
    FakeKernelRegistration reg(testName(), false);
    struct Case {
        const char* what;
        int bar;
        std::vector<WPARAM> codes;  // from the start (position 2)
        int position;
        int origin;
        bool redrawnByLast;
    };
    // The origin follows from the position as (2 - position) * 10, with the position held within 0
    // to 49. Five lines down from 2 give 7 and (2 - 7) * 10 = -50; position 0 gives 20 and
    // position 49 gives -470.
    const Case cases[] = {
        {"five lines down", SB_VERT, {SB_LINEDOWN, SB_LINEDOWN, SB_LINEDOWN, SB_LINEDOWN, SB_LINEDOWN}, 7, -50, true},
        {"a page down from 45 ends at 49", SB_VERT, {MAKEWPARAM(SB_THUMBPOSITION, 45), SB_PAGEDOWN}, 49, -470, true},
        {"a line up at 0 stays", SB_HORZ, {MAKEWPARAM(SB_THUMBPOSITION, 0), SB_LINEUP}, 0, 20, false},
        {"the thumb dragged does nothing", SB_HORZ, {MAKEWPARAM(SB_THUMBTRACK, 30)}, 2, 0, false},
        {"the thumb let go moves the view", SB_HORZ, {MAKEWPARAM(SB_THUMBTRACK, 30), MAKEWPARAM(SB_THUMBPOSITION, 30)}, 30, -280, true},
        {"a thumb position beyond the range is clamped", SB_VERT, {MAKEWPARAM(SB_THUMBPOSITION, 300)}, 49, -470, true},
        {"a page up from 5 ends at 0", SB_HORZ, {MAKEWPARAM(SB_THUMBPOSITION, 5), SB_PAGEUP}, 0, 20, true},
        {"end-of-scroll changes nothing", SB_VERT, {SB_ENDSCROLL, SB_TOP, SB_BOTTOM}, 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new control for each case, so the codes always start from position 2.
        Shell shell;
        const UINT msg = c.bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
        for (WPARAM code : c.codes) {
            PumpMessages();
            // Clears the update region before each code, so what is left at the end comes from the
            // last one. In "a line up at 0 stays", the thumb's move to 0 asks for a redraw, but
            // only the line up that follows is judged.
            ValidateRect(shell.window, nullptr);
            SendMessage(shell.window, msg, code, 0);
        }
        EXPECT_EQ(shell.control->scrollPosition(c.bar), c.position);
        // The control keeps its own position and the window's scroll bar has another; both must
        // agree.
        EXPECT_EQ(GetScrollPos(shell.window, c.bar), c.position);
        EXPECT_EQ(c.bar == SB_VERT ? shell.doc().m_originY : shell.doc().m_originX, c.origin);
        // The other axis must not move when one bar is used.
        EXPECT_EQ(c.bar == SB_VERT ? shell.doc().m_originX : shell.doc().m_originY, 0);
        RECT dirty{};
        EXPECT_EQ(GetUpdateRect(shell.window, &dirty, FALSE) != FALSE, c.redrawnByLast);
    }
}

TEST(BlockpadNotifications, HostingWindowsMoveTheCursorRedrawAndOpenTheMenu) {
    FakeKernelRegistration reg(testName(), false);
    Shell shell;
    // A hosting window reports to the control with WM_USER and passes the message it received
    // itself as wParam.
    SendMessage(shell.window, WM_USER, WM_NCMOUSEMOVE, 0);
    EXPECT_EQ(shell.control->currentCursor(), LoadCursor(nullptr, IDC_HAND));
    SendMessage(shell.window, WM_USER, WM_MOUSEMOVE, 0);
    EXPECT_EQ(shell.control->currentCursor(), LoadCursor(nullptr, IDC_ARROW));
    // Sets the hand again, so that WM_SETCURSOR arrives while the cursor is not the plain arrow.
    // Only its being handled is tested here.
    SendMessage(shell.window, WM_USER, WM_NCMOUSEMOVE, 0);
    SendMessage(shell.window, WM_SETCURSOR, reinterpret_cast<WPARAM>(shell.window), 0);
    PumpMessages();
    // With the region empty, the update found below can only come from the WM_WINDOWPOSCHANGING
    // notice.
    ValidateRect(shell.window, nullptr);
    SendMessage(shell.window, WM_USER, WM_WINDOWPOSCHANGING, 0);
    RECT dirty{};
    EXPECT_TRUE(GetUpdateRect(shell.window, &dirty, FALSE));
    // A right click on an instrument's window opens the menu at that point of the control.
    POINT client{300, 250}, screen = client;
    ClientToScreen(shell.window, &screen);
    MenuCapture menu;
    // Here lParam carries screen coordinates, unlike the client ones of rightClick, and the
    // control has to convert them back before it stores the point.
    SendMessage(shell.window, WM_USER, WM_RBUTTONUP, MAKELPARAM(screen.x, screen.y));
    EXPECT_EQ(menu.shown, 0);  // posted, not yet handled
    PumpMessages();
    ASSERT_EQ(menu.shown, 1);
    EXPECT_EQ(menu.point.x, screen.x);
    EXPECT_EQ(menu.point.y, screen.y);
    EXPECT_EQ(shell.doc().m_currentPoint.x, client.x);
    EXPECT_EQ(shell.doc().m_currentPoint.y, client.y);
    // Anything else is ignored.
    SendMessage(shell.window, WM_USER, 0x1234, 0);
}

TEST(BlockpadRelease, BreaksARunningOrSuspendedRunFirstAndLetsTheKernelGo) {
    struct Case {
        LONG stage;
        bool breaks;
    };
    // Break is expected exactly for the stages whose menu state has the Break bit, 0x10: stage 5
    // gives 0x17, stages 2 and 3 give 0x18, while 6 gives 0x03 and 1 gives 0x00.
    const Case cases[] = {{5, true}, {2, true}, {3, true}, {6, false}, {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        // The stage is added to the name, so each pass registers under a name of its own.
        FakeKernelRegistration reg(testName() + std::to_string(c.stage), true);
        // Without this, `last` could still point at the kernel of the previous pass, and the null
        // check below would prove nothing.
        FakeKernel::last = nullptr;
        Shell shell;
        FakeKernel* k = FakeKernel::last;
        ASSERT_NE(k, nullptr);
        k->AddRef();  // to read its log after the control let it go
        k->fireRunIn(c.stage);
        shell.release();
        const auto calls = k->calls();
        EXPECT_EQ(k->called("Break"), c.breaks);
        // The sink is gone: an event now reaches nobody.
        EXPECT_EQ(k->fireRunIn(5), 0);
        // Gives back the test's own reference. If the count is then 0, the control had already
        // dropped its references.
        k->Release();
        EXPECT_EQ(FakeKernel::alive, 0);
    }
}

TEST(BlockpadRelease, ReleasedOnAnotherThreadTheWindowForgetsTheControlAndCloses) {
    underWatchdog([] {
        FakeKernelRegistration reg(testName(), true);
        Shell shell;
        HWND window = shell.window;
        CQ7_Blockpad* control = shell.control;
        // Takes the control away from the Shell, whose destructor would otherwise release it a
        // second time.
        shell.control = nullptr;
        // The join ensures that the release has finished before the checks, so what follows meets
        // a window whose control is already gone.
        std::thread([control] { static_cast<IQ7_Blockpad*>(control)->Release(); }).join();
        EXPECT_EQ(FakeKernel::alive, 0);
        SendMessage(window, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));  // reaches no control
        PumpMessages();
        // A window can be destroyed only by the thread that made it, so it outlives the release on
        // the other thread and closes once this thread pumps its messages.
        EXPECT_FALSE(IsWindow(window));
    });
}

// The kernel's worker fires RunIn on its own thread; the control sees it on its thread.
TEST(BlockpadSink, RunInFromAnotherThreadIsHandledOnTheControlsThread) {
    underWatchdog([] {
        FakeKernelRegistration reg(testName(), true);
        Shell shell;
        FakeKernel* k = FakeKernel::last;
        // The join returns although this thread is not pumping, which shows that fireRunIn does
        // not wait for the control to handle the event.
        std::thread([k] { k->fireRunIn(5); }).join();
        EXPECT_EQ(shell.control->simMenuState(), 0x03);  // not yet: waiting on the control's thread
        PumpMessages();
        EXPECT_EQ(shell.control->simMenuState(), 0x17);
        // An event on its way when the control goes finds it detached.
        std::thread([k] { k->fireRunIn(2); }).join();
        // The event for stage 2 is still queued at this point. The pump after the release delivers
        // it, and the test passes if that does no harm.
        shell.release();
        PumpMessages();
    });
}

TEST(BlockpadModelInfo, ShowsTheNineStatisticsAndTheKernelsVersion) {
    FakeKernelRegistration reg(testName(), true);
    Shell shell;
    BoxCapture boxes;
    SendMessage(shell.window, WM_COMMAND, cmd::ModelInfo, 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    const MessageBoxRequest& b = boxes.boxes[0];
    EXPECT_EQ(b.caption, "Q7.Blockpad (Q7.Numcore v2108)");
    EXPECT_EQ(b.text,
              "Статистика* модели:\n\n11 - количество математических блоков\n12 - из них с эффектом памяти\n"
              "13 - количество интеграторов\n14 - количество регистров задержки\n     и звеньев чистого запаздывания\n"
              "15 - количество неизвестных\n16 - количество датчиков баланса\n17 - размерность Якобиана\n"
              "18 - количество каскадов функций\n19 - желаемое кол-во вычисл. ядер\n--\n* - данные действительны после симуляции");
    EXPECT_EQ(b.type, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(b.owner, shell.window);
    const auto calls = FakeKernel::last->calls();
    // Only the last 11 calls belong to Model Info, as those made when the kernel was linked come
    // earlier in the log.
    const std::vector<std::string> tail(calls.end() - 11, calls.end());
    // The first read gives the version for the caption. Writing 999999 then makes the following
    // reads of the same property yield the statistics one by one, which is why nine more
    // get_Version calls follow and their order matters.
    std::vector<std::string> want{"get_Version", "put_Version(999999)"};
    for (int i = 0; i < 9; ++i) want.push_back("get_Version");
    EXPECT_EQ(tail, want);
}

// The caption's buffer holds 36 characters; the text's 499 hold even the longest statistics
// (368 characters and nine of 11).
TEST(BlockpadModelInfo, TheCaptionIsCutToItsBufferAndTheLongestTextFits) {
    FakeKernelRegistration reg(testName(), true);
    Shell shell;
    // The lowest 32-bit value, written as a subtraction because 2147483648 does not fit an int
    // before the minus sign is applied. At 11 characters it is the longest number that can be
    // printed.
    FakeKernel::last->version = -2147483647 - 1;
    for (LONG& s : FakeKernel::last->statistics) s = -2147483647 - 1;
    BoxCapture boxes;
    SendMessage(shell.window, WM_COMMAND, cmd::ModelInfo, 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // The part before the number takes 25 characters and the number 11, which fills the 36, so the
    // closing bracket is dropped.
    EXPECT_EQ(boxes.boxes[0].caption, "Q7.Blockpad (Q7.Numcore v-2147483648");  // 36 characters
    // In code page 1251 a Cyrillic letter is one byte, while UTF-8 needs two, so the size below
    // counts characters: 368 + 99 = 467, within the 499.
    const std::string text = text::Utf8ToCp1251(boxes.boxes[0].text);
    EXPECT_EQ(text.size(), 368u + 9 * 11);
    // rfind with a start of 0 can match only at the beginning, so it tests how the text starts.
    EXPECT_EQ(boxes.boxes[0].text.rfind("Статистика* модели:\n\n-2147483648 - количество", 0), 0u);
    EXPECT_NE(boxes.boxes[0].text.find("\n-2147483648 - желаемое кол-во вычисл. ядер\n--\n* - данные действительны после симуляции"),
              std::string::npos);
}

TEST(BlockpadModelInfo, WithoutAKernelSaysWhereToLook) {
    FakeKernelRegistration reg(testName(), false);
    Shell shell;
    BoxCapture boxes;
    SendMessage(shell.window, WM_COMMAND, cmd::ModelInfo, 0);
    SendMessage(shell.window, WM_COMMAND, cmd::About, 0);
    // Both commands open one box each and SendMessage handles them in turn, so box 0 is Model
    // Info's and box 1 is About's.
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text,
              "На компьютере не найдено математическое ядро Q7.Numcore.\nСпроситие у Яндекса, где можно загрузить последнюю версию.");
    EXPECT_EQ(boxes.boxes[0].caption, "Q7.Blockpad");
    EXPECT_EQ(boxes.boxes[0].type, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(boxes.boxes[1].caption, "Q7.Blockpad");
    EXPECT_EQ(boxes.boxes[1].type, MB_OK | MB_ICONINFORMATION);
    EXPECT_NE(boxes.boxes[1].text.find("Q7.Blockpad"), std::string::npos);
}

#ifdef TOLMARO2_PATH
TEST(BlockpadModelInfo, TheRealKernelGivesItsVersionAndNineStatistics) {
    FakeKernelRegistration reg(testName(), false);
    // Has to precede the Shell, which looks for a kernel when the control is created.
    ASSERT_TRUE(registerLibrary(TOLMARO2_PATH));
    underWatchdog([] {
        Shell shell;
        ASSERT_NE(shell.doc().m_pKernel, nullptr);
        EXPECT_EQ(shell.control->simMenuState(), 0x03);
        BoxCapture boxes;
        SendMessage(shell.window, WM_COMMAND, cmd::ModelInfo, 0);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].caption, "Q7.Blockpad (Q7.Numcore v2108)");
        // Nine lines that start with a number, in the order of the text.
        std::istringstream lines(boxes.boxes[0].text);
        std::string line;
        int numbered = 0;
        // A leading minus counts as a number, so the "--" rule is excluded by name; the
        // continuation line starts with a space and the footnote with "*". The cast is needed
        // because isdigit is undefined for negative values, which bytes of Cyrillic text can be.
        while (std::getline(lines, line))
            if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-') && line != "--")
                ++numbered;
        EXPECT_EQ(numbered, 9);
        EXPECT_NE(boxes.boxes[0].text.find("0 - количество математических блоков"), std::string::npos);
    });
}

// On an STA thread the free-threaded kernel is reached through a proxy and its worker's
// RunIn events come back as call items on the control's thread.
TEST(BlockpadSink, TheRealKernelsStagesReachAControlInAnApartment) {
    FakeKernelRegistration reg(testName(), false);
    ASSERT_TRUE(registerLibrary(TOLMARO2_PATH));
    underWatchdog([] {
        // The apartment must be entered on this thread before the control and its kernel are made,
        // since it decides how calls between them travel.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        {
            // This scope ends before CoUninitialize, so the control and its kernel are released
            // while COM is still available on the thread.
            Shell shell;
            IQ7_Numcore* kernel = shell.doc().m_pKernel;
            ASSERT_NE(kernel, nullptr);
            ASSERT_NE(shell.control->sinkCookie(), kNoSinkCookie);
            // Without a model a start runs and ends at once: stages 2, then 6.
            ASSERT_EQ(kernel->ReStart(), S_OK);
            // Stage 2 came in while the start was under way (the apartment runs incoming calls
            // while it waits for its own).
            const std::uint8_t afterStart = shell.control->simMenuState();
            // Either stage may have been the last one handled by now: 0x18 belongs to stage 2 and
            // 0x03 to stage 6.
            EXPECT_TRUE(afterStart == 0x18 || afterStart == 0x03) << int(afterStart);
            std::vector<std::uint8_t> seen;
            // Ten seconds, well below the watchdog's 30, so a missing stage 6 is reported by the
            // check on `seen` and not as a hang.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < until) {
                // The events are handled only while this thread pumps; a loop that merely slept
                // would never see the state change.
                PumpMessages();
                const std::uint8_t s = shell.control->simMenuState();
                // Only changes are stored, so `seen` stays short however often the loop turns.
                if (seen.empty() || seen.back() != s) seen.push_back(s);
                if (s == 0x03) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(seen.back(), 0x03);
        }
        CoUninitialize();
    });
}
#endif

// Bad input through the automation interface: every call answers S_OK and changes nothing
// it should not.
TEST(BlockpadInterface, BadInputIsAnsweredWithSokAndBuildsNothing) {
    FakeKernelRegistration reg(testName(), false);
    // No window is made, so these calls work on the document alone.
    Shell shell(false);
    IDispatch* d = static_cast<IQ7_Blockpad*>(shell.control);
    // Calls by name through IDispatch, as a script does, so argument conversion and omitted
    // arguments are tested too. The direct calls further down skip that layer.
    auto call = [&](const char* name, std::vector<VARIANT> args) {
        return DispInvokeByName(d, name, DISPATCH_METHOD, std::move(args), nullptr);
    };
    // The optional words may be left out.
    EXPECT_EQ(call("addShape", {CComVariant(LONG(700)), CComVariant(LONG(1)), CComVariant(LONG(1))}), S_OK);
    // Numbering starts at 1, and this is the only shape the test ever gets.
    ASSERT_NE(shell.doc().shapeByNumber(1), nullptr);
    EXPECT_EQ(shell.doc().shapeByNumber(1)->m_column, 1);
    // None of these ids may produce a shape, which the lookup of number 2 below confirms.
    for (LONG id : {0L, -1L, 3000L, 3002L, 1035L, 99999999L, -2147483647L - 1})
        EXPECT_EQ(shell.control->addShape(id, 2, 2, kAddShapeWord1Default, kAddShapeWord2Default), S_OK);
    // Cells whose pixels overflow 32 bits are refused.
    for (LONG c : {300000000L, -300000000L, 2147483647L})
        EXPECT_EQ(shell.control->addShape(700, c, 0, kAddShapeWord1Default, kAddShapeWord2Default), S_OK);
    // A cell is 10 pixels, so 300000000 cells would be 3000000000 pixels, above the 32-bit limit
    // of 2147483647. This call tries the same with the row.
    EXPECT_EQ(shell.control->addShape(700, 0, 2147483647L, -1, -1), S_OK);
    EXPECT_EQ(shell.doc().shapeByNumber(2), nullptr);
    // The target is always shape 1. Only a source of 1 exists, and of its four pins -1 and 0 are
    // refused, which leaves two wires.
    for (LONG from : {-5L, 0L, 1L, 2L, 2147483647L})
        for (SHORT pin : {SHORT(-1), SHORT(0), SHORT(1), SHORT(32767)})
            EXPECT_EQ(shell.control->addWire(from, pin, pin, 1), S_OK);
    EXPECT_EQ(wiresOf(shell.doc().m_pRootLevel).size(), 2u);  // 1.1 -> 1.1 and 1.32767 -> 1.32767
    VARIANT values[8];
    // Makes each value VT_EMPTY first. values[0] is left that way as a case of its own, and the
    // others get a type and contents below.
    for (VARIANT& v : values) VariantInit(&v);
    values[1].vt = VT_NULL;
    values[2].vt = VT_BSTR;
    // The only value here that owns memory, which is why it alone is cleared after the loops.
    values[2].bstrVal = SysAllocStringUtf8("text");
    values[3].vt = VT_DISPATCH;
    values[3].pdispVal = nullptr;
    values[4].vt = VT_ERROR;
    values[4].scode = DISP_E_PARAMNOTFOUND;
    values[5].vt = VT_I8;
    values[5].llVal = 1LL << 40;
    // Too large for 32 bits, so a narrowing conversion has to cope with it.
    values[6].vt = VT_BYREF | VT_R8;
    // A by-reference value with no target: it must be recognised before the pointer is followed.
    values[6].pdblVal = nullptr;
    values[7].vt = VT_UI8;
    values[7].ullVal = ~0ULL;
    // Tries 5 shape numbers with 8 parameter numbers and 8 values, 320 calls in all. Some reach
    // the real shape 1, so its parameter may have changed by the end; only the answer is checked
    // here.
    for (LONG shp : {-1L, 0L, 1L, 2L, 2147483647L})
        for (SHORT prm : {SHORT(-32768), SHORT(-1), SHORT(0), SHORT(1), SHORT(7), SHORT(12), SHORT(25), SHORT(32767)})
            for (VARIANT& v : values) EXPECT_EQ(shell.control->setShpParam(shp, prm, v), S_OK);
    VariantClear(&values[2]);
    // After the bad input the shape still accepts a proper value. Parameter numbers start at 1, so
    // number 1 lands in values[0].
    EXPECT_EQ(call("setShpParam", {CComVariant(LONG(1)), CComVariant(SHORT(1)), CComVariant(2.5)}), S_OK);
    EXPECT_DOUBLE_EQ(shell.doc().shapeByNumber(1)->m_params.values[0].number, 2.5);
}

TEST(BlockpadRegistration, TheDrawingLibraryRegistersTheControl) {
    FakeKernelRegistration reg(testName(), false);
    ASSERT_TRUE(registerLibrary(TOLMARO3_PATH));
    ClassRegistration c;
    ASSERT_TRUE(registry::Find(CLSID_Q7_Blockpad, c));
    EXPECT_EQ(c.progId, "Tolmaro3.Q7_Blockpad.1");
    EXPECT_EQ(c.viProgId, "Tolmaro3.Q7_Blockpad");
    EXPECT_EQ(c.description, "Tolmaro Q7_Blockpad Control");
    EXPECT_EQ(c.threadingModel, "Apartment");
    // An absent key gives "(missing)" and not an empty string; otherwise the checks for Control,
    // Insertable and Programmable, which expect an empty value, would pass without the keys.
    auto value = [&](const std::string& key) -> std::string {
        for (const auto& [k, v] : c.extra)
            if (k == key) return v;
        return "(missing)";
    };
    EXPECT_EQ(value("ToolboxBitmap32"), "%MODULE%, 102");
    EXPECT_EQ(value("MiscStatus\\1"), "131473");
    EXPECT_EQ(value("TypeLib"), GuidToString(LIBID_Tolmaro3Lib));
    EXPECT_EQ(value("Control"), "");
    EXPECT_EQ(value("Insertable"), "");
    EXPECT_EQ(value("Programmable"), "");
    EXPECT_EQ(value("Version"), "1.0");
    CLSID clsid;
    // The name without the trailing ".1" must lead to the same class.
    ASSERT_EQ(CLSIDFromProgID("Tolmaro3.Q7_Blockpad", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Q7_Blockpad);
    ComPtr<IDispatch> pad;
    // Creates the control through its registration, unlike the other tests here, which call
    // CreateInstance on the class directly.
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQ7_Blockpad, pad.putVoid()), S_OK);
    ComPtr<IObjectSafety> safety;
    ASSERT_EQ(pad->QueryInterface(IID_IObjectSafety, safety.putVoid()), S_OK);
    DWORD supported = 0, enabled = 0;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA);
    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(pad->QueryInterface(IID_IConnectionPointContainer, cpc.putVoid()), S_OK);
    ComPtr<IConnectionPoint> cp;
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__IQ7_BlockpadEvents, cp.put()), S_OK);
    CComVariant r;
    // This new control has no shapes, so the wire's ends 1 and 2 do not exist; the call still
    // answers S_OK, also when the caller asks for a result.
    EXPECT_EQ(DispInvokeByName(pad.get(), "addWire", DISPATCH_METHOD,
                               {CComVariant(LONG(1)), CComVariant(SHORT(1)), CComVariant(SHORT(1)), CComVariant(LONG(2))}, &r),
              S_OK);
}

}  // namespace
