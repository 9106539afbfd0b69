// The instrument shapes: the oscilloscope (805, and the frequency-response plot 3001 on the
// same class), the meter (806) and the slider (750). They draw no body of their own: each owns
// a child window of the editor control, sized to its body on the cell grid, in which the
// kernel library's visualization server runs, created by CLSID through the control host. The
// window carries a caption and a sizing frame; every move or resize of it is snapped to the
// grid and written back into the shape, and the control window is told with WM_USER.
//
//   id    class        host              server           default w x h  window column offset a
//   805   CLibSha_805  COscillContainer  SV_Oscillograf   36 x 23        1, 0 when flipped
//   3001  CLibSha_805  COscillContainer  SV_Oscillograf   36 x 23        as 805
//   806   CLibSha_806  CMeterContainer   SV_Meter         39 x 6         as 805
//   750   CLibSha_750  CMeterContainer   SV_Meter (knob)  29 x 6         0, 1 when flipped
//
// a is the number of cells between the shape's column and the left edge of its body: the
// oscilloscope and the meter keep their input arrows left of the body (right when flipped),
// the slider its output stub right of it (left when flipped). The window's rectangle in the
// control's client area is ((column + a) s + ox, row s + oy) and s (width - 1) + 1 by
// s height + 1 pixels.
//
// Notifications posted to the control window (WM_USER, wParam the message that caused it):
//   70     lParam 0         a move or resize of the hosting window was snapped into the shape
//   0xA0   lParam 0         the mouse moves over the caption
//   0x200  lParam 0         the mouse moves over the hosting window's own client area
//   0x205  screen x | y<<16 the right button is released over the caption
//
// Ownership: the shape owns its hosting window object (a member) and the child window; the
// control host owns the server inside that window and releases it with the window; the meter
// window holds one more reference to the server's ISV_Meter until the shape goes. The document
// keeps the head and tail of the list of instrument shapes, threaded through the hosting
// windows in creation order.
//
// Threads: the control's user-interface thread only, like every shape; the servers are
// apartment-threaded controls of that thread.
#pragma once

#include <cstdint>

#include "platform/win/atlwin.h"
#include "shapes/ShaTemplate.h"
#include "viz/ISV_Meter.h"

class CShaAxTemplate;

// The part of a hosting window that the document's list and the snapping know. Until the
// shape binds them, the geometry references aim at m_dummyValue and the cell step at
// m_dummyStep, so a message that arrives earlier writes into the dummy and divides by 1.
class CSVContainerTemplate {
public:
    CSVContainerTemplate() = default;
    virtual ~CSVContainerTemplate() = default;
    CSVContainerTemplate(const CSVContainerTemplate&) = delete;
    CSVContainerTemplate& operator=(const CSVContainerTemplate&) = delete;

    // Hides the hosting window; the shape's next draw shows it again.
    virtual void hide() = 0;

    std::int32_t m_dummyValue = 0;
    std::int32_t m_dummyStep = 1;
    HWND m_hControl = nullptr;
    CSVContainerTemplate* m_pNext = nullptr;
    CSVContainerTemplate* m_pPrev = nullptr;
    CShaAxTemplate* m_pShape = nullptr;
    std::int32_t* m_pStep = &m_dummyStep;
    bool* m_pFlip = nullptr;
    std::int32_t* m_pOriginY = &m_dummyValue;
    std::int32_t* m_pOriginX = &m_dummyValue;
    std::int32_t* m_pColumn = &m_dummyValue;
    std::int32_t* m_pRow = &m_dummyValue;
    std::int32_t* m_pWidth = &m_dummyValue;
    std::int32_t* m_pHeight = &m_dummyValue;
    std::int32_t* m_pBodyWidth = &m_dummyValue;
    std::int32_t* m_pServerId = &m_dummyValue;

    // Appends this node to the document's list of instrument shapes, or takes it out.
    void link(CModelSpace* document);
    void unlink(CModelSpace* document);

protected:
    // The messages both hosting windows handle alike (WM_WINDOWPOSCHANGING, WM_NCMOUSEMOVE,
    // WM_MOUSEMOVE, WM_NCRBUTTONUP): true when the message was one of them, consumed with
    // result 0. sliderRule: the output stub, not the inputs, stands beside the body.
    bool handleCommon(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, bool sliderRule);
    // Snaps a window position to the grid and writes it into the shape.
    void snap(WINDOWPOS& wp, bool sliderRule);
    // WM_CREATE: takes the parent as the control window and creates the server of class
    // `clsid` inside `hwnd`; its IUnknown (a reference for the caller) or null.
    IUnknown* createServer(HWND hwnd, const CLSID& clsid);
};

// The oscilloscope's hosting window, class "OscillografContainer".
class COscillContainer : public CWindowImpl<COscillContainer>, public CSVContainerTemplate {
public:
    static WindowClassInfo GetWndClassInfo();
    BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId);
    void hide() override;
};

// The meter's and the slider's hosting window, class "SlaiderContainer".
class CMeterContainer : public CWindowImpl<CMeterContainer>, public CSVContainerTemplate {
public:
    ~CMeterContainer() override;
    static WindowClassInfo GetWndClassInfo();
    BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId);
    void hide() override;
    // Lets go of the server's interface: released once, then null, however often this runs.
    void releaseServer();

    // SliderMode given to the server when it is created: 0 meter, -1 (VARIANT_TRUE) slider.
    VARIANT_BOOL m_sliderMode = VARIANT_FALSE;
    ISV_Meter* m_pMeter = nullptr;
};

class CShaAxTemplate : public CShaTemplate {
public:
    CShaAxTemplate(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b);

    // Creates the hosting window over the body as a child of `control` unless it exists, then
    // binds the window's geometry references to this shape and the document.
    virtual void createHostWindow(HWND control) = 0;

    // Where the hosting window was last placed: the flip, the origin and (so that a shape
    // moved by moveBy takes its window along) the column and row.
    std::uint8_t m_lastFlip;
    std::int32_t m_lastOriginY;
    std::int32_t m_lastOriginX;
    bool m_bShown = false;
    std::int32_t m_lastColumn;
    std::int32_t m_lastRow;

protected:
    // Construction steps shared by the leaves, after the host object exists: the list, the
    // size (minimums for a given size, else the default), both size bits, the body width, and
    // the references the shape binds at once.
    void initInstrument(CSVContainerTemplate& host, std::int32_t& serverId, int defaultWidth, int defaultHeight);
    // Creates the hosting window now when the document knows its control window.
    void openHostWindow();
    // Destruction steps shared by the leaves: out of the list, the window destroyed (and with
    // it the server the control host holds).
    void closeHost(CSVContainerTemplate& host, CWindow& window);
    // The hosting window's body column offset for the current flip.
    virtual int windowColumnOffset() const = 0;
    // createHostWindow for a leaf with hosting window `window`: true when it made the window.
    template <class Host>
    bool createHost(Host& window, HWND control);
    // Draw steps shared by the leaves: the outline pen, showing the window, re-placing it.
    void showAndPlace(CWindow& window);
    // SetScale from parameters 1 to 5, as the meter and the slider push them.
    void pushScale(ISV_Meter* meter) const;
};

class CLibSha_805 final : public CShaAxTemplate {
public:
    CLibSha_805(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    ~CLibSha_805() override;
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override;
    void createHostWindow(HWND control) override;

    COscillContainer m_host;
    std::int32_t m_serverId = 0;

protected:
    int windowColumnOffset() const override { return m_flip ? 0 : 1; }

private:
    void drawTriggerMarker();
};

class CLibSha_806 final : public CShaAxTemplate {
public:
    CLibSha_806(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    ~CLibSha_806() override;
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override;
    void createHostWindow(HWND control) override;

    CMeterContainer m_host;
    std::int32_t m_serverId = 0;

protected:
    int windowColumnOffset() const override { return m_flip ? 0 : 1; }
};

class CLibSha_750 final : public CShaAxTemplate {
public:
    CLibSha_750(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    ~CLibSha_750() override;
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
    void createHostWindow(HWND control) override;

    CMeterContainer m_host;
    std::int32_t m_serverId = 0;

protected:
    int windowColumnOffset() const override { return m_flip ? 1 : 0; }

private:
    // The value last given to the server, and whether a new server still waits for its first:
    // the knob moves when parameter 6 changes, not back to it at every paint.
    double m_lastValue = 0;
    bool m_valuePending = false;
};

// A double as a 32-bit argument: truncated toward zero, saturated to the 32-bit range, NaN as
// 0 (a parameter may hold any double a script put there).
std::int32_t saturateToInt32(double v);
