/*
 * Connects instrument shapes on a cell grid to child windows in which COM visualization servers
 * run. Each leaf constructor first runs initInstrument, which lists the host, settles the size and
 * binds the server id, and then openHostWindow; the host's WM_CREATE handler creates the server.
 * Geometry then flows both ways: snap turns a window move into the shape's column, row and size,
 * while showAndPlace moves the window when the shape, origin or flip changed. The m_last fields,
 * written by both directions, keep one from answering the other. Painting also pushes scale and
 * value to the meter interface.
 */
#include "shapes/InstrumentShapes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/com/registry.h"
#include "platform/win/axhost.h"
#include "shapes/Stock.h"
#include "viz/ISV_Oscillograf.h"

namespace {

// The hosting windows: child, clipping, caption and sizing frame, tab stop; hidden until the
// shape's first draw, no system menu.
constexpr DWORD kHostStyle = 0x46C50000;
constexpr UINT kHostId = 1;

// The notifications' wParam values.
constexpr WPARAM kNotifyPlaced = WM_WINDOWPOSCHANGING;  // 70
constexpr WPARAM kNotifyCaption = WM_NCMOUSEMOVE;       // 0xA0
constexpr WPARAM kNotifyClient = WM_MOUSEMOVE;          // 0x200
constexpr WPARAM kNotifyMenu = WM_RBUTTONUP;            // 0x205

// Trigger choices of the oscilloscope's parameter 2.
enum Trigger { External = 0, Channel1 = 1, Channel2 = 2, FirstSimStep = 3, Shifted = 4 };

// Wraps instead of saturating: 65537 gives 1 and 40000 gives -25536.
std::int16_t low16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// Compares representations, not numbers: a NaN equals the same NaN, so it is not sent again at
// every paint, while 0.0 and -0.0 count as different.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

WindowClassInfo hostClass(const char* name) {
    return {name, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW + 1, IDC_ARROW};
}

}  // namespace

// The range is tested before the cast because converting an out-of-range double is undefined in
// C++. NaN fails both comparisons, so it needs its own test first. In range, -3.9 becomes -3.
std::int32_t saturateToInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// ---------------------------------------------------------------------------------------------
// The hosting windows

void CSVContainerTemplate::link(CModelSpace* document) {
    if (document == nullptr) return;
    m_pNext = nullptr;
    // The old tail must be read before it is overwritten below. In an empty list it is null, and
    // this node becomes the head as well as the tail.
    m_pPrev = document->m_pLastInstrument;
    if (m_pPrev != nullptr) m_pPrev->m_pNext = this;
    else document->m_pFirstInstrument = this;
    document->m_pLastInstrument = this;
}

// Head and tail change only if they point at this node, so a node that was never linked, or is
// already out, leaves the list as it was.
void CSVContainerTemplate::unlink(CModelSpace* document) {
    if (document == nullptr) return;
    if (m_pPrev != nullptr) m_pPrev->m_pNext = m_pNext;
    else if (document->m_pFirstInstrument == this) document->m_pFirstInstrument = m_pNext;
    if (m_pNext != nullptr) m_pNext->m_pPrev = m_pPrev;
    else if (document->m_pLastInstrument == this) document->m_pLastInstrument = m_pPrev;
    m_pNext = m_pPrev = nullptr;
}

void CSVContainerTemplate::snap(WINDOWPOS& wp, bool sliderRule) {
    // Integer divisions truncate toward zero, so x = -15 lands on -10.
    const int s = *m_pStep > 0 ? *m_pStep : 1;
    const bool flip = m_pFlip != nullptr && *m_pFlip;
    // The column beside the body that holds the terminals, if it lies on the left. It has to agree
    // with the leaf's windowColumnOffset, or a dragged shape would jump by one cell at the next
    // re-placing.
    const int b = sliderRule ? (flip ? 1 : 0) : (flip ? 0 : 1);
    // With step 10, origin 20, no flip and an oscilloscope host, a window at x = 57 gives x = 5,
    // column 5 - 1 - 2 = 2 and a snapped x of 50. A width of 247 gives a body of 24 cells, a shape
    // width of 25 and a snapped width of 241.
    const int x = wp.x / s, y = wp.y / s, w = wp.cx / s, h = wp.cy / s;
    *m_pColumn = x - b - *m_pOriginX / s;
    *m_pRow = y - *m_pOriginY / s;
    *m_pBodyWidth = w;
    *m_pWidth = w + 1;
    *m_pHeight = h;
    wp.x = s * x;
    wp.y = s * y;
    wp.cx = s * w + 1;
    wp.cy = s * h + 1;
    // The window now stands where the shape is: the next draw has nothing to re-place.
    if (m_pShape != nullptr && m_pColumn != &m_dummyValue) {
        // Before createHost binds the geometry, the writes above all land in the one dummy, which
        // ends up holding the height; copying it here would record a false position.
        m_pShape->m_lastColumn = *m_pColumn;
        m_pShape->m_lastRow = *m_pRow;
    }
    // Posted, not sent, because the position change is still in progress here; the control window
    // gets the notice from its queue afterwards.
    PostMessage(m_hControl, WM_USER, kNotifyPlaced, 0);
}

bool CSVContainerTemplate::handleCommon(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, bool sliderRule) {
    switch (msg) {
    case WM_WINDOWPOSCHANGING: {
        auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
        // Both flags together mean that nothing moves or resizes, as when showAndPlace merely
        // shows the window, so there is nothing to snap or report.
        if (wp != nullptr && (wp->flags & (SWP_NOSIZE | SWP_NOMOVE)) != (SWP_NOSIZE | SWP_NOMOVE)) snap(*wp, sliderRule);
        break;
    }
    case WM_NCMOUSEMOVE:
        if (wParam == static_cast<WPARAM>(HTCAPTION)) PostMessage(m_hControl, WM_USER, kNotifyCaption, 0);
        break;
    case WM_MOUSEMOVE:
        PostMessage(m_hControl, WM_USER, kNotifyClient, 0);
        break;
    case WM_NCRBUTTONUP:
        if (wParam == static_cast<WPARAM>(HTCAPTION)) PostMessage(m_hControl, WM_USER, kNotifyMenu, lParam);
        break;
    default:
        return false;
    }
    result = 0;
    return true;
}

IUnknown* CSVContainerTemplate::createServer(HWND hwnd, const CLSID& clsid) {
    m_hControl = GetParent(hwnd);
    AtlAxWinInit();
    const std::string text = GuidToString(clsid);
    // The text of a CLSID is plain ASCII, so widening it character by character gives valid
    // UTF-16.
    const std::u16string name(text.begin(), text.end());
    IUnknown* server = nullptr;
    if (FAILED(AtlAxCreateControlEx(name.c_str(), hwnd, nullptr, nullptr, &server, IID_NULL, nullptr))) return nullptr;
    return server;
}

WindowClassInfo COscillContainer::GetWndClassInfo() { return hostClass("OscillografContainer"); }

BOOL COscillContainer::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) {
    if (msg == WM_CREATE) {
        if (IUnknown* server = createServer(hwnd, CLSID_SV_Oscillograf)) {
            ISV_Oscillograf* osc = nullptr;
            if (SUCCEEDED(server->QueryInterface(IID_ISV_Oscillograf, reinterpret_cast<void**>(&osc))) && osc) {
                LONG id = 0;
                // The interface is needed just for the id and is released at once; the control
                // host keeps the server alive.
                if (SUCCEEDED(osc->get_Q7ID(&id))) *m_pServerId = id;
                osc->Release();
            }
            server->Release();
        }
        // Zero is returned even when the server could not be created: -1 would make Windows
        // destroy the window. The window then stays without a server and the id keeps its earlier
        // value.
        result = 0;
        return TRUE;
    }
    return handleCommon(msg, wParam, lParam, result, false);
}

void COscillContainer::hide() { ShowWindow(SW_HIDE); }

CMeterContainer::~CMeterContainer() { releaseServer(); }

void CMeterContainer::releaseServer() {
    if (m_pMeter == nullptr) return;
    // The member is cleared before Release, so code reached from that call finds null and cannot
    // release the same reference twice.
    ISV_Meter* meter = m_pMeter;
    m_pMeter = nullptr;
    meter->Release();
}

WindowClassInfo CMeterContainer::GetWndClassInfo() { return hostClass("SlaiderContainer"); }

BOOL CMeterContainer::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) {
    if (msg == WM_CREATE) {
        if (IUnknown* server = createServer(hwnd, CLSID_SV_Meter)) {
            ISV_Meter* meter = nullptr;
            if (SUCCEEDED(server->QueryInterface(IID_ISV_Meter, reinterpret_cast<void**>(&meter))) && meter) {
                LONG id = 0;
                if (SUCCEEDED(meter->get_Q7ID(&id))) *m_pServerId = id;
                releaseServer();  // a window created again never keeps two
                // Takes over the reference that QueryInterface returned, so no AddRef is needed;
                // releaseServer gives it back.
                m_pMeter = meter;
                m_pMeter->put_SliderMode(m_sliderMode);
            }
            server->Release();
        }
        result = 0;
        return TRUE;
    }
    // The slider has its output stub where the meter has its inputs, so the mode also chooses the
    // column rule for snapping.
    return handleCommon(msg, wParam, lParam, result, m_sliderMode != 0);
}

void CMeterContainer::hide() { ShowWindow(SW_HIDE); }

// ---------------------------------------------------------------------------------------------
// The shapes

CShaAxTemplate::CShaAxTemplate(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b), m_lastFlip(m_flip ? 1 : 0), m_lastOriginY(oy()),
      m_lastOriginX(ox()), m_lastColumn(column), m_lastRow(row) {}

void CShaAxTemplate::initInstrument(CSVContainerTemplate& host, std::int32_t& serverId, int defaultWidth,
                                    int defaultHeight) {
    host.link(m_pDocument);
    // A given height must leave two rows for each input: height 4 with 5 inputs becomes max(4, 6,
    // 10) = 10. The option bits are tested before they are both set below.
    if (m_options & shaopt::Height) m_height = std::max({m_height, 6, 2 * static_cast<int>(m_inputs)});
    else m_height = defaultHeight;
    if (m_options & shaopt::Width) m_width = std::max(m_width, 12);
    else m_width = defaultWidth;
    // Both bits, so that the export always writes the size out again.
    m_options |= shaopt::Width | shaopt::Height;
    // One column of the width belongs to the terminals beside the body.
    m_bodyWidth = m_width - 1;
    host.m_pShape = this;
    host.m_pFlip = &m_flip;
    if (m_pDocument != nullptr) {
        host.m_pOriginY = &m_pDocument->m_originY;
        host.m_pOriginX = &m_pDocument->m_originX;
    }
    // Must be bound before the window is created, since WM_CREATE writes the id through this
    // pointer and would otherwise store it in the dummy.
    host.m_pServerId = &serverId;
}

void CShaAxTemplate::openHostWindow() {
    // Without a control window yet, the document creates the window later.
    if (m_pDocument != nullptr && m_pDocument->m_hControlWindow != nullptr) createHostWindow(m_pDocument->m_hControlWindow);
}

void CShaAxTemplate::closeHost(CSVContainerTemplate& host, CWindow& window) {
    // Out of the list first, so that a walk through the document's instruments cannot meet a host
    // whose window is being destroyed.
    host.unlink(m_pDocument);
    if (window.IsWindow()) window.DestroyWindow();
}

// Returns true only if this call made the window, which lets the slider recognise a new server.
// The references are bound on each call, even if the window already existed or its creation
// failed.
template <class Host>
bool CShaAxTemplate::createHost(Host& window, HWND control) {
    bool created = false;
    if (!window.IsWindow()) {
        const int a = windowColumnOffset();
        RECT r;
        r.left = (m_column + a) * s() + ox();
        r.top = m_row * s() + oy();
        r.right = r.left + s() * m_bodyWidth + 1;
        r.bottom = r.top + s() * m_height + 1;
        // A failed creation leaves no window, and the next call tries again.
        created = window.Create(control, r, nullptr, kHostStyle, 0, kHostId) != nullptr;
        // The window was just created at this place, so the next draw finds no difference and does
        // not move it again.
        m_lastFlip = m_flip ? 1 : 0;
        m_lastOriginX = ox();
        m_lastOriginY = oy();
        m_lastColumn = m_column;
        m_lastRow = m_row;
    }
    // On the first creation the binding comes after Create, so a position message sent during it
    // goes to the dummies and leaves the shape's geometry alone.
    window.m_pColumn = &m_column;
    window.m_pRow = &m_row;
    window.m_pWidth = &m_width;
    window.m_pHeight = &m_height;
    window.m_pBodyWidth = &m_bodyWidth;
    if (m_pDocument != nullptr) window.m_pStep = &m_pDocument->m_cellStep;
    return created;
}

void CShaAxTemplate::showAndPlace(CWindow& window) {
    selectOutlinePen();
    if (window.IsWindow() && !(window.GetStyle() & WS_VISIBLE)) {
        // Raised above its siblings the first time only; after a hide it comes back where it was.
        const UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW | (m_bShown ? SWP_NOZORDER : 0);
        window.SetWindowPos(HWND_TOP, 0, 0, 0, 0, flags);
        m_bShown = true;
    }
    const std::uint8_t flip = m_flip ? 1 : 0;
    if (flip != m_lastFlip || ox() != m_lastOriginX || oy() != m_lastOriginY || m_column != m_lastColumn ||
        m_row != m_lastRow) {
        // Recorded before SetWindowPos, because that call runs snap synchronously, and snap writes
        // the column, row and size back into the shape.
        m_lastFlip = flip;
        m_lastOriginX = ox();
        m_lastOriginY = oy();
        m_lastColumn = m_column;
        m_lastRow = m_row;
        // The size lacks the extra border pixel because snap adds it. With step 10, origin 0,
        // column 3, offset 1 and width 37, x = 40 and the width is 360; snap returns column 3 and
        // width 37 and makes the window 361 wide.
        window.SetWindowPos(nullptr, (m_column + windowColumnOffset()) * s() + ox(), m_row * s() + oy(),
                            s() * (m_width - 1), s() * m_height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Reads values[0] to values[4], so the shape must have at least five parameters. The mantissa
// choice counts from 0 and is sent from 1: index 0 goes out as 1.
void CShaAxTemplate::pushScale(ISV_Meter* meter) const {
    // mantissa choice + 1; the exponent a double, the rest integers; 16-bit arguments take the
    // low 16 bits.
    const ParamValue* v = m_params.values;
    meter->SetScale(static_cast<SHORT>(v[0].index + 1), low16(saturateToInt32(v[1].number)), low16(v[2].integer),
                    v[3].integer, low16(v[4].integer));
}

// --- 805 and 3001 ----------------------------------------------------------------------------

CLibSha_805::CLibSha_805(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaAxTemplate(document, column, row, desc, a, b) {
    initInstrument(m_host, m_serverId, 36, 23);
    openHostWindow();
}

CLibSha_805::~CLibSha_805() { closeHost(m_host, m_host); }

void CLibSha_805::createHostWindow(HWND control) { createHost(m_host, control); }

void CLibSha_805::changeTerminals(bool inputSide, short* request) {
    // The frame grows with the inputs at the next paint; the window keeps its size.
    if (inputSide) adjustTerminalCount(true, request);
}

void CLibSha_805::draw() {
    showAndPlace(m_host);
    const int a = windowColumnOffset();
    // Two rows per input: at height 23, 12 inputs stretch the frame to 24 rows, while 11 inputs
    // leave it at 23.
    const int e = std::max<int>(m_height, 2 * m_inputs);
    // GDI leaves out the right and bottom edges of a rectangle, so the added pixel puts the border
    // on the grid line.
    Rectangle(dc(), colX(m_column + a), rowY(m_row), colX(m_column + a + m_bodyWidth) + 1, rowY(m_row + e) + 1);
    // Kind 3001 shares this class but gets neither input arrows nor a trigger marker.
    if (isKind(m_pDesc, 805)) {
        drawInputs();
        drawTriggerMarker();
    }
    selectTextStyle(false);
    TextOutA(dc(), ox() + 1 + static_cast<int>(s() * (m_column + a + m_bodyWidth * 0.5)), oy() + 1 + s() * (m_row + e - 2),
             "Oscillograph", -1);
}

void CLibSha_805::drawTriggerMarker() {
    const int n = m_inputs;
    // A missing second parameter counts as FirstSimStep, which draws no marker.
    const unsigned trigger = m_params.values != nullptr && m_params.count >= 2 ? m_params.values[1].index : unsigned{FirstSimStep};
    int d = 0;  // the marked input's row
    HBRUSH fill = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    bool marked = true;
    switch (trigger) {
    // The last input, as inputs stand two rows apart: with 3 inputs it is row m_row + 4. Shifted
    // marks the same row and differs by its brush.
    case External: d = m_row + 2 * n - 2; break;
    case Channel1: d = m_row; break;
    case Channel2: d = m_row + 2; break;
    case Shifted: d = m_row + 2 * n - 2; fill = g_hStockBrush(6); break;
    default: marked = false; break;  // FirstSimStep, and any index past the choices
    }
    if (marked) {
        // On the input side: left of the body, or right of it when flipped.
        const double t = m_flip ? m_column + m_width - 0.5 : m_column + 0.5;
        SelectObject(dc(), fill);
        Ellipse(dc(), tx(t - 0.3), ty(d + 0.7), tx(t + 0.4), ty(d + 1.4));
    }
    // Leaves the white brush selected, so that the marker's fill does not carry over into what is
    // drawn next.
    SelectObject(dc(), GetStockObject(WHITE_BRUSH));
}

// --- 806 -------------------------------------------------------------------------------------

CLibSha_806::CLibSha_806(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaAxTemplate(document, column, row, desc, a, b) {
    initInstrument(m_host, m_serverId, 39, 6);
    openHostWindow();
}

CLibSha_806::~CLibSha_806() {
    // The window goes first, and the control host's reference with it; the reference held by
    // m_host keeps the server alive until the next line.
    closeHost(m_host, m_host);
    m_host.releaseServer();
}

void CLibSha_806::createHostWindow(HWND control) { createHost(m_host, control); }

void CLibSha_806::changeTerminals(bool inputSide, short* request) {
    if (inputSide) adjustTerminalCount(true, request);
}

void CLibSha_806::draw() {
    showAndPlace(m_host);
    // The interface is null while there is no window or if its server failed; the inputs are drawn
    // all the same.
    if (m_host.m_pMeter != nullptr) pushScale(m_host.m_pMeter);
    drawInputs();
}

// --- 750 -------------------------------------------------------------------------------------

CLibSha_750::CLibSha_750(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaAxTemplate(document, column, row, desc, a, b) {
    initInstrument(m_host, m_serverId, 29, 6);
    m_host.m_sliderMode = VARIANT_TRUE;  // before the window, whose creation hands it to the server
    openHostWindow();
}

CLibSha_750::~CLibSha_750() {
    closeHost(m_host, m_host);
    m_host.releaseServer();
}

void CLibSha_750::createHostWindow(HWND control) {
    // A new server gets the value once, whatever was given to an earlier one.
    if (createHost(m_host, control) && m_host.m_pMeter != nullptr) m_valuePending = true;
}

void CLibSha_750::draw() {
    showAndPlace(m_host);
    if (ISV_Meter* meter = m_host.m_pMeter) {
        pushScale(meter);
        // The sixth parameter, so this shape needs one more than pushScale reads.
        const double value = m_params.values[5].number;
        // The flag is needed because m_lastValue starts at 0: a parameter of 0.0 would compare
        // equal, and a new server would never receive it.
        if (m_valuePending || !sameBits(value, m_lastValue)) {
            meter->put_value(value);
            m_lastValue = value;
            m_valuePending = false;
        }
    }
    drawOutputs();
}
