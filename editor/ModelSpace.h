// The document of the editor control, CModelSpace: the diagram as a tree of levels
// (CSubspace), each with its shapes and its wires (CWire); what shapes read while they draw
// (the paint in progress, cell step, origin, control window, instrument list; these fields come
// first and keep their order); the two settings holders; the state of mouse editing; the
// buffers of the compound parameter dialog; and the link to the kernel.
//
// Numbering: shapes are numbered 1, 2, 3 ... over the whole document, the root level's shapes
// in list order, then those of each further level in creation order; addWire and setShpParam
// address shapes by these numbers. Every container shape made by the factory (552, 2001..2066)
// owns one level; 9991033 and 9991034 carry the container flag without one, and every walk
// that looks for a level treats a missing one as an empty inside.
//
// Pointers into the tree held elsewhere in the document (hovered, context and dragged shape,
// edited parameters, re-dragged wire) are cleared by every deletion that frees what they point
// at, and the last hover cell is forgotten then and whenever the shown level changes, so that
// the next hover test looks again.
//
// Threads: the control's user-interface thread only, like every shape. No locks.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/win/axhost.h"
#include "shapes/ParamBlock.h"

class CSVContainerTemplate;  // the hosting window of an instrument shape
class CShaTemplate;
class CLibSha_GRID;
class CLibSha_FRP;
class CModelSpace;
struct CCmpTemplate;
struct IQ7_Numcore;

// One connection: output `m_output` of the source to input `m_input` of the destination.
class CWire {
public:
    CWire(CModelSpace* document, CShaTemplate* source, std::int16_t output, std::int16_t input,
          CShaTemplate* destination)
        : m_pDocument(document), m_pSource(source), m_pDestination(destination), m_output(output),
          m_input(input) {}
    // Draws the wire's route into the document's current device context.
    void draw();

    CModelSpace* m_pDocument;
    CShaTemplate* m_pSource;
    CShaTemplate* m_pDestination;
    std::int16_t m_output;
    std::int16_t m_input;
    CWire* m_pNext = nullptr;
};

// One level of the drawing: the root, or the inside of one container shape.
struct CSubspace {
    CShaTemplate* m_pOwner = nullptr;
    CShaTemplate* m_pFirstShape = nullptr;
    CShaTemplate* m_pLastShape = nullptr;
    CWire* m_pFirstWire = nullptr;
    CWire* m_pLastWire = nullptr;
    CSubspace* m_pParent = nullptr;
    CSubspace* m_pNextCreated = nullptr;
    CSubspace* m_pNextExported = nullptr;

    // Appends to the level's lists in constant time.
    void appendShape(CShaTemplate* shape);
    void appendWire(CWire* wire);
};

// The compound parameter dialog's rows and hint text to start with; both grow when a compound
// holds more named constants or longer help texts (device models nest theirs).
constexpr int kCompoundDialogRows = 20;
constexpr int kHintTextSize = 2700;

// HoverMode values.
namespace hover {
constexpr std::int16_t Nothing = 1;
constexpr std::int16_t Body = 2;
constexpr std::int16_t OutputPin = 3;
constexpr std::int16_t InputPin = 4;
}  // namespace hover

// What the factory calls to build a shape by library id (createShape; tests may give their own).
using ShapeMaker = CShaTemplate* (*)(CModelSpace* document, std::int32_t libId, int column, int row,
                                     int PrmOutInpAngleFlip, int x0000HigthWidth);

// The kernel's code of the integration method at choice index `index` of simulation setting
// 7; an index past the list gives the code that selects DIRK11 again.
std::int32_t intMethodCodeAt(std::uint8_t index);

class CModelSpace {
public:
    explicit CModelSpace(ShapeMaker maker = nullptr);
    ~CModelSpace();
    CModelSpace(const CModelSpace&) = delete;
    CModelSpace& operator=(const CModelSpace&) = delete;

    // The factory: LIBID 0 moves the shown level on along the creation chain and builds
    // nothing; ids without a class (3000 and 3002 included) build nothing. A container gets
    // its level, appended to the creation chain. Returns the new shape or null.
    CShaTemplate* addShape(std::int32_t libId, int column, int row, int PrmOutInpAngleFlip, int x0000HigthWidth);
    // Wires shape OShpIX's output OutIX to shape IShaIX's input InpIX, numbering from the
    // root (fromRoot) or from the shown level; the wire goes into the level where the later
    // of the two was found. Pins below 1 and numbers that find no shape build nothing.
    CWire* addWire(std::int32_t OShpIX, std::int16_t OutIX, std::int16_t InpIX, std::int32_t IShaIX, bool fromRoot);
    // Writes one parameter of shape ShpIX, or of the settings for ShpIX 0.
    void setShpParam(std::int32_t ShpIX, std::int16_t PrmIX, const VARIANT& prmValue);
    // Deletes a shape of the shown level with every wire that touches it (in any level) and,
    // for a container, its level.
    void deleteShape(CShaTemplate* shape);
    // Deletes a level with its shapes, wires and inner levels, and the wires of other levels
    // that touch its shapes; unlinks it from the creation chain. The root is never deleted.
    void deleteSubspace(CSubspace* level);
    // Takes `wire` out of `level`'s list (`predecessor` is the wire before it, or null) and
    // frees it.
    void unlinkWire(CWire* wire, CWire* predecessor, CSubspace* level);

    // Painting: the sheet, the shown level's shapes, then its wires.
    void paint(ATL_DRAWINFO* di);
    // Asks every instrument shape for its hosting window under `controlWindow`.
    void createHostWindows(HWND controlWindow);
    // The first shape of the shown level whose body holds the pixel, or null.
    CShaTemplate* shapeAt(int x, int y) const;
    // The hover test: the shape and pin under the pixel point; returns HoverMode.
    std::int16_t trackHover(POINT point, bool force);

    // Mouse editing (editor/Mouse.cpp). Points are client pixels.
    void storeMousePos(int x, int y, bool press);
    // The left button went down: chooses DragMode from the last hover test and starts the
    // feedback.
    void onMouseDown(POINT point);
    // The left button came up: performs the drag a press of this control started (nothing
    // otherwise) and ends it. True when a wire gesture changed the model.
    bool onMouseUp(POINT point);
    // Ctrl + right button: an empty place shows the enclosing level, a container its inside.
    void enterOrLeaveSubspace();
    // Negates the sign of the Summator input left of the current point.
    void toggleSummatorSign();

    // Editing commands (editor/Commands.cpp); shapes land at the cell of the current point.
    void onPaletteCommand(UINT id);
    void onCompoundCommand(UINT id);
    // Adds a template's compound at (column, row) of the shown level with everything inside.
    void insertTemplate(const CCmpTemplate& record, int column, int row, int PrmOutInpAngleFlip,
                        int x0000HigthWidth);
    // Delete, flip or rotate the context shape, or every selected shape when it is selected.
    void onShapeCommand(UINT id);
    // Adds (request 255) or removes (0) the hovered pin's terminal.
    void onTerminalCommand(short request);
    // Frees the wires of `level` on pin `pin` of that side of `shape`; higher pins move down.
    void removeTerminalWires(CSubspace* level, bool inputSide, const CShaTemplate* shape, int pin);
    // Places the frequency-response plots (two for Bode); the first plot's Q7ID, or 0.
    std::int32_t createFrequencyPlots(bool bode);

    // Rebuilds the export chain (CSubspace::m_pNextExported): the root, then, walking the
    // chain, the levels of each level's containers in its list order (breadth first, the order
    // in which a replay of the export creates them). A container without a level adds none.
    void orderSubspacesForExport();

    // The level a container shape owns, or null (none, or not a container).
    CSubspace* levelOf(const CShaTemplate* shape) const;
    // Shape number n (from 1, as addWire and setShpParam count), or null.
    CShaTemplate* shapeByNumber(std::int32_t n) const;
    // Makes `level` the shown one and forgets the last hover cell.
    void showLevel(CSubspace* level);

    // ---- compiling and running (Compile.cpp) ----
    // Sends the simulation settings with setSimProp; m_bSimPropSent becomes true.
    void sendSimProp();
    // Records the drawing in the kernel: blocks, wires, parameters; m_bModelBuilt becomes true.
    void buildKernelModel();
    // Walks back from output `pin` of `shape` in `level` to the kernel block that feeds it:
    // on return `shape` is that block and `pin` its output (and `level` where the walk ended),
    // or `shape` is null when there is none.
    void resolveSource(CShaTemplate*& shape, std::int32_t& pin, CSubspace*& level) const;
    // The first wire of `level` into input `pin` of `shape`: its source and output replace
    // them; false (and nothing changed) when there is none.
    bool followWire(CShaTemplate*& shape, std::int32_t& pin, const CSubspace* level) const;
    // The writer of kind `writerId` with this name and visibility that has a wire into its
    // input 1, looked for as the visibility says (2 `level` only, 1 `level` and its parents,
    // 0 every level from the root): that wire's source and output replace `shape` and `pin`,
    // and `level` becomes the writer's level. False when there is none.
    bool findWriterByName(CShaTemplate*& shape, std::int32_t& pin, CSubspace*& level, int visibility,
                          const char* name, std::int32_t writerId) const;
    // Ends the kernel's run.
    void breakSimulation();

    // ---- read by shapes: keep first and in this order ----
    // The paint in progress (its device context is where shapes draw); null outside a paint.
    ATL_DRAWINFO* m_pDrawInfo = nullptr;
    // The hosting windows of instrument shapes, first and last of a doubly linked list.
    CSVContainerTemplate* m_pFirstInstrument = nullptr;
    CSVContainerTemplate* m_pLastInstrument = nullptr;
    // Pixels per grid cell; 10 and never changed.
    int m_cellStep = 10;
    // Scroll offset: cell (X, Y) is drawn at pixel (m_originX + s X, m_originY + s Y).
    int m_originY = 0;
    int m_originX = 0;
    // The control window; null until it is created.
    HWND m_hControlWindow = nullptr;

    // ---- the tree ----
    CSubspace* m_pRootLevel = nullptr;
    CSubspace* m_pLastLevel = nullptr;
    CSubspace* m_pShownLevel = nullptr;

    // ---- mouse editing ----
    POINT m_pressPoint{0, 0};
    POINT m_currentPoint{0, 0};
    POINT m_lastHoverCell{0, 0};
    CShaTemplate* m_pHoveredShape = nullptr;
    CShaTemplate* m_pContextShape = nullptr;
    CShaTemplate* m_pDraggedShape = nullptr;
    std::int16_t m_pin = 0;
    std::int16_t DragMode = 0;
    std::int16_t HoverMode = hover::Nothing;
    CWire* m_pRedraggedWire = nullptr;
    CWire* m_pRedraggedWirePrev = nullptr;

    // ---- settings ----
    CLibSha_GRID* m_pSimSettings = nullptr;
    CLibSha_FRP* m_pFreqSettings = nullptr;
    ParamBlock* m_pEditedParams = nullptr;
    ParamBlock* m_pSimParams = nullptr;
    ParamBlock* m_pFreqParams = nullptr;

    // ---- feedback of a drag ----
    RECT m_feedbackRect{0, 0, 0, 0};
    RECT m_feedbackLine{0, 0, 0, 0};  // start x, start y, end x, end y
    bool m_feedbackRewire = false;
    bool m_feedbackLineOn = false;
    bool m_feedbackBand = false;
    bool m_feedbackMoving = false;
    bool m_gridVisible = true;

    // ---- compound dialog ----
    ParamBlock m_compoundBlock;
    std::vector<CShaTemplate*> m_compoundSources;  // the shape each row came from
    std::vector<char> m_hintText;                  // help texts with their line breaks made
    std::vector<char*> m_hints;                    // the start of each copy in m_hintText
    char* m_hintCursor = nullptr;
    std::int32_t m_hintCount = 0;

    // The compound block of the context shape (a container): a row for every named constant
    // (714) inside it, nested containers walked at their place, then the container's own
    // name row; its caption is the container's.
    void prepareParamList();
    // Appends the rows of the named constants in `container`'s level, depth first.
    void collectDlgConsts(CShaTemplate* container);
    // Writes each row's value back into the shape it came from.
    void commitParamList();

    // ---- the kernel ----
    IQ7_Numcore* m_pKernel = nullptr;
    bool m_bSimPropSent = false;
    bool m_bModelBuilt = false;

private:
    ShapeMaker m_makeShape;
    std::vector<CLibParamDesc> m_compoundRows;
    std::vector<ParamValue> m_compoundValues;

    // Room for one more row of the compound block.
    void reserveCompoundRow();
    // Room for `bytes` more at the hint cursor; moves the copies made so far when it grows.
    void reserveHintText(std::size_t bytes);

    void initDocument();
    void clearDocument();
    // Clears the document's pointers that lead into what `shape` owns, before it is freed.
    void forgetShape(const CShaTemplate* shape);
    // Deletes the levels, shapes and wires below a level (not its unlinking).
    void freeLevelContents(CSubspace* level);
    // Destroys a shape that no list holds any more.
    void destroyShape(CShaTemplate* shape);
    // Frees these levels with everything in them and cuts them out of the creation chain.
    void deleteLevels(const std::unordered_set<const CSubspace*>& levels);
};
