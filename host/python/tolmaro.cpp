// The Python script host: late-bound access to automation objects through IDispatch.
//
// A script creates an object by ProgID or CLSID and talks to it only through GetIDsOfNames
// and Invoke: attribute reads are property gets, assignments property puts, calls go out as
// DISPATCH_METHOD | DISPATCH_PROPERTYGET. Python callables handed to an object become
// IDispatch objects whose default member calls them.
//
// Threads: the interpreter lock is released for every call into an object and taken only to
// run Python code (a handler, a message-box answer, dropping a Python reference). An object's
// worker may therefore fire a handler while the script's own call waits for that worker.
// Once the interpreter starts to shut down, callbacks from other threads are refused and the
// Python references they hold are left alone, so that a late Release never touches a
// finalised interpreter.
#include <pybind11/pybind11.h>

#include "modules/guids.h"
#include "platform/com/connpt.h"
#include "platform/com/dispimpl.h"
#include "platform/com/registry.h"
#include "platform/text/codepage.h"
#include "platform/win/axhost.h"
#include "platform/win/msgbox.h"
#include "platform/win/window.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// ---- the interpreter as other threads see it ---------------------------------------------------

class Interpreter {
public:
    // Runs `f` with the interpreter lock held, from any thread. Returns false without running
    // it once the interpreter is shutting down (on the thread that shuts it down: once it is
    // no longer initialised).
    template <class F>
    static bool run(F&& f) {
        if (!enter(true)) return false;
        struct Leave { ~Leave() { leave(); } } leave;
        py::gil_scoped_acquire gil;
        f();
        return true;
    }

    static bool closing() {
        std::lock_guard<std::mutex> g(lock_);
        return closing_;
    }

    // Called at exit, with the lock held: refuses new callbacks and lets the running ones end.
    // A handler that never returns does not keep the process from exiting.
    static void close() {
        {
            std::lock_guard<std::mutex> g(lock_);
            closing_ = true;
            closer_ = std::this_thread::get_id();
        }
        PyThreadState* state = PyEval_SaveThread();
        {
            std::unique_lock<std::mutex> g(lock_);
            idle_.wait_for(g, std::chrono::seconds(10), [] { return inFlight_ == 0; });
        }
        PyEval_RestoreThread(state);
    }

    // The lock released around a call into an object. A thread other than the one shutting the
    // interpreter down must not take the lock again once shutdown has begun (the interpreter
    // would end the thread in the middle of our frames), so such a thread waits here until the
    // process exits.
    class Unlocked {
    public:
        Unlocked() : state_(PyEval_SaveThread()) {}
        Unlocked(const Unlocked&) = delete;
        Unlocked& operator=(const Unlocked&) = delete;
        ~Unlocked() {
            if (!enter(false)) park();
            PyEval_RestoreThread(state_);
            leave();
        }

    private:
        PyThreadState* state_;
    };

private:
    // Counts a thread that is about to take the lock; false when it must not.
    static bool enter(bool needInterpreter) {
        std::lock_guard<std::mutex> g(lock_);
        if (closing_ && (std::this_thread::get_id() != closer_ || (needInterpreter && !Py_IsInitialized())))
            return false;
        ++inFlight_;
        return true;
    }
    static void leave() {
        std::lock_guard<std::mutex> g(lock_);
        --inFlight_;
        idle_.notify_all();
    }
    [[noreturn]] static void park() {
        std::mutex m;
        std::unique_lock<std::mutex> g(m);
        std::condition_variable never;
        for (;;) never.wait(g);
    }

    static inline std::mutex lock_;
    static inline std::condition_variable idle_;
    static inline bool closing_ = false;
    static inline std::thread::id closer_;
    static inline int inFlight_ = 0;
};

using Unlocked = Interpreter::Unlocked;

// A Python reference that may be dropped from any thread: the last owner takes the lock to
// drop it, or leaves it when the interpreter is going away.
using PyRef = std::shared_ptr<PyObject>;

PyRef hold(const py::object& o) {
    PyObject* p = o.ptr();
    Py_XINCREF(p);
    return PyRef(p, [](PyObject* q) {
        if (q) Interpreter::run([q] { Py_DECREF(q); });
    });
}

// ---- errors ------------------------------------------------------------------------------------

PyObject* gComError = nullptr;

std::string hresultName(HRESULT hr) {
    struct Known { HRESULT hr; const char* name; };
    static const Known known[] = {
        {E_NOTIMPL, "E_NOTIMPL (not implemented)"},
        {E_NOINTERFACE, "E_NOINTERFACE (interface not supported)"},
        {E_POINTER, "E_POINTER (invalid pointer)"},
        {E_ABORT, "E_ABORT (aborted)"},
        {E_FAIL, "E_FAIL (unspecified failure)"},
        {E_UNEXPECTED, "E_UNEXPECTED (unexpected failure)"},
        {E_ACCESSDENIED, "E_ACCESSDENIED (access denied)"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY (out of memory)"},
        {E_INVALIDARG, "E_INVALIDARG (invalid argument)"},
        {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION (no aggregation)"},
        {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE (class not available)"},
        {REGDB_E_READREGDB, "REGDB_E_READREGDB (registry file unreadable)"},
        {REGDB_E_WRITEREGDB, "REGDB_E_WRITEREGDB (registry file not written)"},
        {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG (class not registered)"},
        {CO_E_CLASSSTRING, "CO_E_CLASSSTRING (unknown ProgID or bad CLSID)"},
        {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND (library not found)"},
        {CO_E_ERRORINDLL, "CO_E_ERRORINDLL (library lacks an entry point)"},
        {RPC_E_DISCONNECTED, "RPC_E_DISCONNECTED (object disconnected)"},
        {CONNECT_E_NOCONNECTION, "CONNECT_E_NOCONNECTION (no such connection point)"},
        {CONNECT_E_CANNOTCONNECT, "CONNECT_E_CANNOTCONNECT (sink refused)"},
        {DISP_E_UNKNOWNINTERFACE, "DISP_E_UNKNOWNINTERFACE (unknown interface)"},
        {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND (member not found)"},
        {DISP_E_PARAMNOTFOUND, "DISP_E_PARAMNOTFOUND (parameter not found)"},
        {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH (type mismatch)"},
        {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME (unknown name)"},
        {DISP_E_NONAMEDARGS, "DISP_E_NONAMEDARGS (no named arguments)"},
        {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE (bad variant type)"},
        {DISP_E_EXCEPTION, "DISP_E_EXCEPTION (exception occurred)"},
        {DISP_E_OVERFLOW, "DISP_E_OVERFLOW (value out of range)"},
        {DISP_E_BADINDEX, "DISP_E_BADINDEX (index out of range)"},
        {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT (wrong number of arguments)"},
        {DISP_E_PARAMNOTOPTIONAL, "DISP_E_PARAMNOTOPTIONAL (argument not optional)"},
    };
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    for (const Known& k : known)
        if (k.hr == hr) return std::string(k.name) + ", " + code;
    return code;
}

// Raises tolmaro.ComError(member, hresult, argument): `argument` is the 1-based position of the
// argument the object rejected, or None.
[[noreturn]] void throwComError(const std::string& member, HRESULT hr, int argument = 0) {
    std::string text = member + ": " + hresultName(hr);
    if (argument > 0) text += ", argument " + std::to_string(argument);
    py::object type = py::reinterpret_borrow<py::object>(gComError);
    py::object e = type(text);
    e.attr("member") = member;
    e.attr("hresult") = static_cast<unsigned long>(static_cast<std::uint32_t>(hr));
    e.attr("argument") = argument > 0 ? py::object(py::int_(argument)) : py::object(py::none());
    PyErr_SetObject(gComError, e.ptr());
    throw py::error_already_set();
}

// Reports an exception that has no caller to go to (raised by a handler that an object called).
void reportUnraisable(py::error_already_set& e, const std::string& where) {
    e.discard_as_unraisable(py::str(where));
}

// A script's call in progress on this thread. Python code that the object calls back on the
// same thread during the call hands its exception to the call, which raises it in the script
// if the call failed (and reports it otherwise).
struct ScriptCall {
    ScriptCall() : outer(current) { current = this; }
    ~ScriptCall() { current = outer; }
    ScriptCall(const ScriptCall&) = delete;
    ScriptCall& operator=(const ScriptCall&) = delete;

    ScriptCall* outer;
    std::unique_ptr<py::error_already_set> raised;
    std::string where;
    static inline thread_local ScriptCall* current = nullptr;
};

// An exception raised by Python code that an object called: to the script's call waiting on
// this thread, or else reported.
void handOver(py::error_already_set& e, const std::string& where) {
    if (ScriptCall* c = ScriptCall::current; c && !c->raised) {
        c->raised = std::make_unique<py::error_already_set>(std::move(e));
        c->where = where;
        return;
    }
    reportUnraisable(e, where);
}

// Each script thread joins the process's multithreaded apartment, as the command-line host's
// thread does, before its first call into an object, unless the script made it a
// single-threaded apartment first (apartment("sta")).
thread_local bool tJoined = false;
void joinApartment() {
    if (!tJoined) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        tJoined = true;
    }
}

const char* apartmentName(ApartmentKind k) {
    return k == ApartmentKind::SingleThreaded ? "sta" : k == ApartmentKind::MultiThreaded ? "mta" : "none";
}

// apartment(): which apartment the script thread is in ("none" before its first call, which
// joins the MTA); apartment("sta" or "mta"): joins it, refused once the thread is in the other.
std::string apartment(py::object kind) {
    if (!kind.is_none()) {
        std::string want = py::str(kind);
        for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (want != "sta" && want != "mta")
            throw py::value_error("apartment: \"" + want + "\" is not \"sta\" or \"mta\"");
        ApartmentKind now = CurrentApartment();
        ApartmentKind asked = want == "sta" ? ApartmentKind::SingleThreaded : ApartmentKind::MultiThreaded;
        if (now != ApartmentKind::None && now != asked) {
            std::string name = apartmentName(now);
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            throw py::value_error("apartment: this thread has already joined the " + name);
        }
        if (now == ApartmentKind::None)
            CoInitializeEx(nullptr, asked == ApartmentKind::SingleThreaded ? COINIT_APARTMENTTHREADED
                                                                           : COINIT_MULTITHREADED);
        tJoined = true;
    }
    return apartmentName(CurrentApartment());
}

// Runs the thread's messages and call items (events into an STA script thread arrive as call
// items) for `seconds`, or, without them, until nothing is pending. Returns how many messages
// were dispatched.
int pump(py::object seconds) {
    const bool untilIdle = seconds.is_none();
    const double limit = untilIdle ? 0.0 : seconds.cast<double>();
    Unlocked nogil;
    int n = 0;
    if (untilIdle) {
        while (int k = PumpMessages()) n += k;
        return n;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    do {
        n += PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < until);
    return n;
}

// ---- proxies -----------------------------------------------------------------------------------

class Proxy;

// A Python callable given to an object as a handler. The object's wrapper owns the cell and
// calls its callable; the proxy through which it was given watches the cell, so that the
// collector can be shown the reference (see Proxy::traverse). The cell lives as long as the
// wrapper. `f` is read and dropped only with the interpreter lock held.
struct HandlerCell {
    PyRef f;
};
using GivenHandler = std::weak_ptr<HandlerCell>;

void toVariant(py::handle o, VARIANT& v, const std::string& member, std::vector<GivenHandler>* given = nullptr);
py::object fromVariant(const VARIANT& v, const std::string& label = "object");

// Owns the VARIANTs of one call.
struct Variants {
    std::vector<VARIANT> v;
    explicit Variants(std::size_t n) : v(n) { for (VARIANT& x : v) VariantInit(&x); }
    ~Variants() { for (VARIANT& x : v) VariantClear(&x); }
    Variants(const Variants&) = delete;
    Variants& operator=(const Variants&) = delete;
};

// The references an object holds on a COM object or wrapper, read without changing them.
ULONG references(IUnknown* u) {
    ULONG n = u->AddRef();
    u->Release();
    return n - 1;
}

class Proxy {
public:
    // Takes a reference of its own on `d`.
    Proxy(IDispatch* d, std::string label) : d_(d), label_(std::move(label)) { d_->AddRef(); }
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;
    virtual ~Proxy() { release(); }

    // The object; a closed proxy raises.
    IDispatch* get() const {
        if (!d_) throw py::value_error(label_ + " is closed");
        return d_;
    }
    const std::string& label() const { return label_; }

    // Releases the object now (a kernel then ends its worker), and the handlers given
    // through this proxy; later use raises. Closing twice does nothing.
    virtual void close() {
        release();
        handlers_.clear();
    }

    // The collector's view. A handler given through this proxy is referred to by a wrapper
    // that the object holds: a path the collector cannot see. While this proxy is the object's
    // only holder, that path is the proxy's own, and the proxy reports the handler as its
    // reference, so that a handler referring back to the proxy forms a cycle the collector
    // can find and break. An object held elsewhere too keeps its handlers out of view.
    int traverse(visitproc visit, void* arg) const {
        if (!soleHolder()) return 0;
        for (const GivenHandler& h : handlers_)
            if (auto cell = h.lock(); cell && cell->f) Py_VISIT(cell->f.get());
        return 0;
    }
    // Breaks such a cycle: the handlers let their callables go.
    void clear() {
        if (!soleHolder()) return;
        for (const GivenHandler& h : handlers_)
            if (auto cell = h.lock()) cell->f.reset();
    }
    // Watches the handlers made for one call's arguments, forgetting those already gone.
    void keep(std::vector<GivenHandler>& given) {
        std::erase_if(handlers_, [](const GivenHandler& h) { return h.expired(); });
        for (GivenHandler& h : given) handlers_.push_back(std::move(h));
    }

    // Members found to need a call (methods, properties with arguments), so that reading
    // them again does not first try a property get.
    bool callOnly(const std::string& name) {
        std::lock_guard<std::mutex> g(lock_);
        return callOnly_.count(name) > 0;
    }
    void setCallOnly(const std::string& name) {
        std::lock_guard<std::mutex> g(lock_);
        callOnly_.insert(name);
    }

    // The member's DISPID; false when the object does not know the name.
    bool lookup(const std::string& name, DISPID& id) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (auto it = ids_.find(name); it != ids_.end()) { id = it->second; return true; }
        }
        HRESULT hr;
        IDispatch* target = get();
        {
            Unlocked nogil;
            hr = DispGetId(target, name.c_str(), &id);
        }
        if (FAILED(hr)) return false;
        std::lock_guard<std::mutex> g(lock_);
        ids_[name] = id;
        return true;
    }

    // Converts the arguments, calls without the interpreter lock, converts the result.
    // Returns the HRESULT; `argument` gets the 1-based position of a rejected argument.
    HRESULT invoke(const std::string& member, DISPID id, WORD flags, const py::args& args,
                   py::object& out, int& argument) {
        IDispatch* target = get();
        Variants in(args.size());
        std::vector<GivenHandler> given;
        for (std::size_t k = 0; k < args.size(); ++k) toVariant(args[k], in.v[k], member, &given);
        keep(given);
        Variants result(1);
        UINT argErr = std::numeric_limits<UINT>::max();
        HRESULT hr;
        ScriptCall call;
        joinApartment();
        {
            Unlocked nogil;
            // DispInvoke takes shallow copies; `in` keeps ownership.
            hr = DispInvoke(target, id, flags, in.v, &result.v[0], &argErr);
        }
        if (call.raised) {
            if (FAILED(hr)) {
                call.raised->restore();
                throw py::error_already_set();
            }
            reportUnraisable(*call.raised, call.where);
        }
        argument = 0;
        if (FAILED(hr)) {
            if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW || hr == DISP_E_PARAMNOTFOUND) &&
                argErr < args.size())
                argument = static_cast<int>(args.size() - argErr);
            return hr;
        }
        out = fromVariant(result.v[0], label_ + "." + member);
        return hr;
    }

    py::object call(const std::string& member, DISPID id, const py::args& args, const py::kwargs& kwargs) {
        if (kwargs && kwargs.size() > 0)
            throw py::type_error(label_ + "." + member + ": named arguments are not supported");
        py::object out;
        int argument = 0;
        HRESULT hr = invoke(member, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, out, argument);
        if (FAILED(hr)) throwComError(label_ + "." + member, hr, argument);
        return out;
    }

private:
    bool soleHolder() const { return d_ && references(d_) == 1; }
    void release() {
        IDispatch* d = std::exchange(d_, nullptr);
        if (!d) return;
        // The object's own teardown may wait for its threads, which may be waiting to run a
        // handler: let them have the lock meanwhile.
        if (PyGILState_Check() && !Interpreter::closing()) {
            Unlocked nogil;
            d->Release();
        } else {
            d->Release();
        }
    }

    IDispatch* d_;
    std::string label_;
    std::vector<GivenHandler> handlers_;  // touched with the interpreter lock held
    std::mutex lock_;
    std::unordered_map<std::string, DISPID> ids_;
    std::unordered_set<std::string> callOnly_;
};

// A method (or a property that takes arguments) read off a proxy, waiting to be called.
class Method {
public:
    Method(py::object owner, std::string name, DISPID id)
        : owner_(std::move(owner)), name_(std::move(name)), id_(id) {}
    py::object call(const py::args& args, const py::kwargs& kwargs) {
        return owner_.cast<Proxy&>().call(name_, id_, args, kwargs);
    }
    std::string repr() const {
        return "<tolmaro.Method " + owner_.cast<Proxy&>().label() + "." + name_ + ">";
    }

private:
    py::object owner_;
    std::string name_;
    DISPID id_;
};

bool isSpecialName(const std::string& name) {
    return name.size() > 4 && name.starts_with("__") && name.ends_with("__");
}

[[noreturn]] void throwNoMember(const Proxy& p, const std::string& name) {
    throw py::attribute_error(p.label() + " has no member '" + name + "'");
}

py::object getMember(py::object self, const std::string& name) {
    Proxy& p = self.cast<Proxy&>();
    if (isSpecialName(name)) throw py::attribute_error(name);
    DISPID id;
    if (!p.lookup(name, id)) throwNoMember(p, name);
    if (p.callOnly(name)) return py::cast(Method(self, name, id));
    py::object out;
    int argument = 0;
    HRESULT hr = p.invoke(name, id, DISPATCH_PROPERTYGET, py::args(), out, argument);
    if (SUCCEEDED(hr)) return out;
    // Not a property without arguments: a method, or a property that needs its arguments.
    if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL ||
        hr == DISP_E_PARAMNOTFOUND) {
        p.setCallOnly(name);
        return py::cast(Method(self, name, id));
    }
    throwComError(p.label() + "." + name, hr, argument);
}

void setMember(Proxy& p, const std::string& name, py::object value) {
    DISPID id;
    if (isSpecialName(name) || !p.lookup(name, id)) throwNoMember(p, name);
    py::object out;
    int argument = 0;
    py::args args = py::make_tuple(value);
    HRESULT hr = p.invoke(name, id, DISPATCH_PROPERTYPUT, args, out, argument);
    if (hr == DISP_E_MEMBERNOTFOUND)
        throw py::attribute_error(p.label() + "." + name + " cannot be assigned");
    if (FAILED(hr)) throwComError(p.label() + "." + name, hr, argument);
}

// The object's identity, for comparing proxies.
IUnknown* identity(IDispatch* d) {
    IUnknown* u = nullptr;
    if (FAILED(d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u))) || !u) return d;
    u->Release();
    return u;
}

// ---- Python callables as IDispatch -------------------------------------------------------------

std::string describe(PyObject* f) {
    try {
        py::handle h(f);
        if (py::hasattr(h, "__qualname__")) return py::str(h.attr("__qualname__"));
        return py::repr(h);
    } catch (py::error_already_set&) {
        return "handler";
    }
}

// Calls a Python callable with the arguments of an Invoke; the lock is held. A Python
// exception goes to the script's call waiting on this thread or is reported (see handOver),
// and the object gets DISP_E_EXCEPTION.
HRESULT callPython(PyObject* f, const std::vector<VARIANT>& args, VARIANT* result, const std::string& what) {
    try {
        py::tuple t(args.size());
        for (std::size_t k = 0; k < args.size(); ++k) t[k] = fromVariant(args[k]);
        py::object r = py::reinterpret_borrow<py::object>(f)(*t);
        if (result) toVariant(r, *result, what);
        return S_OK;
    } catch (py::error_already_set& e) {
        handOver(e, "tolmaro: exception in " + what);
        return DISP_E_EXCEPTION;
    } catch (py::builtin_exception& e) {
        // A conversion refused the value the handler returned.
        e.set_error();
        py::error_already_set err;
        handOver(err, "tolmaro: exception in " + what);
        return DISP_E_TYPEMISMATCH;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Outside the interpreter's life a callback has nobody to run it.
constexpr HRESULT kInterpreterGone = RPC_E_DISCONNECTED;

IDispatch* wrapCallable(const py::object& f, std::vector<GivenHandler>* given) {
    FunctionDispatch* d = FunctionDispatch::create();
    d->AddRef();
    auto cell = std::make_shared<HandlerCell>();
    cell->f = hold(f);
    std::string what = "handler " + describe(f.ptr());
    d->add(DISPID_VALUE, "", [cell, what](WORD, std::vector<VARIANT>& args, VARIANT* result) {
        HRESULT hr = kInterpreterGone;
        Interpreter::run([&] {
            // A handler the collector has let go (its proxy is gone) does nothing.
            PyRef f = cell->f;
            hr = f ? callPython(f.get(), args, result, what) : S_OK;
        });
        return hr;
    });
    if (given) given->push_back(cell);
    return d;
}

// ---- conversions -------------------------------------------------------------------------------

void toVariant(py::handle o, VARIANT& v, const std::string& member, std::vector<GivenHandler>* given) {
    VariantInit(&v);
    PyObject* p = o.ptr();
    if (o.is_none()) return;
    if (PyBool_Check(p)) {
        v.vt = VT_BOOL;
        v.boolVal = p == Py_True ? VARIANT_TRUE : VARIANT_FALSE;
        return;
    }
    if (PyLong_Check(p) || (!PyFloat_Check(p) && PyIndex_Check(p))) {
        int overflow = 0;
        py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(p));
        if (!i) throw py::error_already_set();
        long long x = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
        if (overflow) {
            PyErr_SetString(PyExc_OverflowError, (member + ": integer " + std::string(py::str(o)) +
                                                  " does not fit in 64 bits").c_str());
            throw py::error_already_set();
        }
        if (x >= std::numeric_limits<LONG>::min() && x <= std::numeric_limits<LONG>::max()) {
            v.vt = VT_I4;
            v.lVal = static_cast<LONG>(x);
        } else {
            v.vt = VT_I8;
            v.llVal = x;
        }
        return;
    }
    if (PyFloat_Check(p)) {
        v.vt = VT_R8;
        v.dblVal = PyFloat_AsDouble(p);
        return;
    }
    if (PyUnicode_Check(p)) {
        Py_ssize_t n = 0;
        const char* s = PyUnicode_AsUTF8AndSize(p, &n);
        if (!s) throw py::error_already_set();
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringUtf8(std::string_view(s, static_cast<std::size_t>(n)));
        return;
    }
    if (py::isinstance<Proxy>(o)) {
        v.vt = VT_DISPATCH;
        v.pdispVal = o.cast<Proxy&>().get();
        v.pdispVal->AddRef();
        return;
    }
    if (PyCallable_Check(p)) {
        v.vt = VT_DISPATCH;
        v.pdispVal = wrapCallable(py::reinterpret_borrow<py::object>(o), given);
        return;
    }
    if (PyNumber_Check(p) && Py_TYPE(p)->tp_as_number && Py_TYPE(p)->tp_as_number->nb_float) {
        double d = PyFloat_AsDouble(p);
        if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        v.vt = VT_R8;
        v.dblVal = d;
        return;
    }
    throw py::type_error(member + ": a " + std::string(py::str(o.get_type().attr("__name__"))) +
                         " cannot be passed to an object (numbers, strings, booleans, None, "
                         "objects and callables can)");
}

py::object fromVariant(const VARIANT& in, const std::string& label) {
    if (in.vt & VT_BYREF) {
        Variants plain(1);
        if (FAILED(VariantChangeType(&plain.v[0], &in, 0, in.vt & VT_TYPEMASK)))
            throw py::type_error("a by-reference value of type " + std::to_string(in.vt & VT_TYPEMASK) +
                                 " cannot be read");
        return fromVariant(plain.v[0], label);
    }
    switch (in.vt) {
    case VT_EMPTY: case VT_NULL: return py::none();
    case VT_I1: return py::int_(static_cast<long>(in.cVal));
    case VT_UI1: return py::int_(static_cast<long>(in.bVal));
    case VT_I2: return py::int_(static_cast<long>(in.iVal));
    case VT_UI2: return py::int_(static_cast<long>(in.uiVal));
    case VT_I4: case VT_INT: return py::int_(static_cast<long>(in.lVal));
    case VT_UI4: case VT_UINT: return py::int_(static_cast<unsigned long>(in.ulVal));
    case VT_I8: return py::int_(static_cast<long long>(in.llVal));
    case VT_UI8: return py::int_(static_cast<unsigned long long>(in.ullVal));
    case VT_R4: return py::float_(static_cast<double>(in.fltVal));
    case VT_R8: return py::float_(in.dblVal);
    case VT_BOOL: return py::bool_(in.boolVal != VARIANT_FALSE);
    case VT_BSTR: {
        std::string s = BstrToUtf8(in.bstrVal);
        return py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
    }
    case VT_ERROR:
        // An omitted argument reads as None; any other error code as its number.
        if (in.scode == DISP_E_PARAMNOTFOUND) return py::none();
        return py::int_(static_cast<unsigned long>(static_cast<std::uint32_t>(in.scode)));
    case VT_DISPATCH:
        if (!in.pdispVal) return py::none();
        return py::cast(std::make_unique<Proxy>(in.pdispVal, label));
    case VT_UNKNOWN: {
        if (!in.punkVal) return py::none();
        ComPtr<IDispatch> d;
        if (FAILED(in.punkVal->QueryInterface(IID_IDispatch, d.putVoid())))
            throw py::type_error("an object without IDispatch cannot be used from a script");
        return py::cast(std::make_unique<Proxy>(d.get(), label));
    }
    default:
        throw py::type_error("a value of variant type " + std::to_string(in.vt) + " cannot be read");
    }
}

// ---- module functions --------------------------------------------------------------------------

// The collector's slots of tolmaro.Dispatch (and so of tolmaro.Control): see Proxy::traverse.
Proxy* proxyOf(PyObject* self) {
    try {
        return &py::cast<Proxy&>(py::handle(self));
    } catch (...) {
        return nullptr;  // not constructed yet, or already gone
    }
}

void showHandlersToCollector(PyHeapTypeObject* heapType) {
    PyTypeObject* type = &heapType->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
        Py_VISIT(Py_TYPE(self));
        const Proxy* p = proxyOf(self);
        return p ? p->traverse(visit, arg) : 0;
    };
    type->tp_clear = [](PyObject* self) {
        if (Proxy* p = proxyOf(self)) p->clear();
        return 0;
    };
}

std::unique_ptr<Proxy> createObject(const std::string& progIdOrClsid) {
    CLSID clsid;
    HRESULT hr;
    ComPtr<IDispatch> d;
    std::string loadError;
    joinApartment();
    {
        Unlocked nogil;
        CComBSTR text(progIdOrClsid);
        hr = CLSIDFromString(text.get(), &clsid);
        if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, d.putVoid());
        if (FAILED(hr)) loadError = CoLastLoadError();
    }
    if (FAILED(hr)) {
        std::string member = "Dispatch('" + progIdOrClsid + "')";
        if (!loadError.empty()) member += " [" + loadError + "]";
        throwComError(member, hr);
    }
    return std::make_unique<Proxy>(d.get(), progIdOrClsid);
}

// A control placed the way a page places one: created by ProgID or CLSID inside a host window of
// its own (headless, client area width x height) on the script's thread, which runs the
// window's messages whenever the script asks for a picture or pumps. Dropping the proxy
// destroys the window, which releases the host's reference.
class HostedControl : public Proxy {
public:
    HostedControl(IDispatch* d, std::string label, HWND host)
        : Proxy(d, std::move(label)), host_(host), thread_(std::this_thread::get_id()) {}
    HostedControl(const HostedControl&) = delete;
    HostedControl& operator=(const HostedControl&) = delete;
    ~HostedControl() override { destroyHost(); }

    // Destroys the host window, which releases the control, then the proxy's own reference.
    void close() override {
        destroyHost();
        Proxy::close();
    }

    void destroyHost() {
        HWND h = std::exchange(host_, nullptr);
        if (!h) return;
        // A window is destroyed by its own thread; the control's teardown may wait for
        // threads of its own, which may want the interpreter meanwhile.
        if (std::this_thread::get_id() != thread_) {
            PostThreadCall(thread_, [h] { DestroyWindow(h); });
        } else if (PyGILState_Check() && !Interpreter::closing()) {
            Unlocked nogil;
            DestroyWindow(h);
        } else {
            DestroyWindow(h);
        }
    }

    // Runs the window's pending messages (remaps, paints, timers); how many ran.
    int pump() {
        checkThread("pump");
        Unlocked nogil;
        return PumpMessages();
    }

    void savePng(const std::string& path) {
        checkThread("save_png");
        if (!host_) throw py::value_error(label() + " is closed");
        BOOL ok;
        {
            Unlocked nogil;
            PumpMessages();
            ok = SaveWindowPng(host_, path.c_str());
        }
        if (!ok) {
            PyErr_SetString(PyExc_OSError, (label() + ".save_png: cannot write " + path).c_str());
            throw py::error_already_set();
        }
    }

    // The controls hosted in the control's child windows (an editor's instrument servers in
    // their hosting windows), depth first in window order, each as a proxy of its IDispatch.
    py::list hosted() {
        checkThread("hosted");
        if (!host_) throw py::value_error(label() + " is closed");
        std::vector<ComPtr<IDispatch>> found;
        {
            Unlocked nogil;
            PumpMessages();
            // A window that hosts a control is not looked into: its children are the control's.
            auto walk = [&found](auto& self, HWND parent) -> void {
                for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
                    ComPtr<IUnknown> unk;
                    ComPtr<IDispatch> d;
                    if (SUCCEEDED(AtlAxGetControl(c, unk.put())) && unk &&
                        SUCCEEDED(unk->QueryInterface(IID_IDispatch, d.putVoid())) && d)
                        found.push_back(std::move(d));
                    else
                        self(self, c);
                }
            };
            if (HWND control = GetWindow(host_, GW_CHILD)) walk(walk, control);
        }
        py::list out;
        for (const ComPtr<IDispatch>& d : found)
            out.append(py::cast(std::make_unique<Proxy>(d.get(), "control hosted by " + label())));
        return out;
    }

    // Posts WM_COMMAND `id` to the control's window, as its menu does; the command runs when
    // the script pumps (or makes its next call that waits).
    void postCommand(int id) {
        checkThread("post_command");
        if (!host_) throw py::value_error(label() + " is closed");
        HWND control = GetWindow(host_, GW_CHILD);
        if (control == nullptr || !PostMessage(control, WM_COMMAND, static_cast<WPARAM>(id & 0xFFFF), 0))
            throw std::runtime_error(label() + ".post_command: the control has no window");
    }

private:
    void checkThread(const char* what) const {
        if (std::this_thread::get_id() != thread_)
            throw std::runtime_error(label() + "." + what + ": only the thread that created the control runs its window");
    }

    HWND host_;
    std::thread::id thread_;
};

std::unique_ptr<HostedControl> createControl(const std::string& progIdOrClsid, int width, int height) {
    if (width <= 0 || height <= 0)
        throw py::value_error("tolmaro.Control: width and height must be positive");
    HRESULT hr = S_OK;
    HWND host = nullptr;
    ComPtr<IDispatch> d;
    std::string loadError;
    joinApartment();
    {
        Unlocked nogil;
        if (!AtlAxWinInit()) hr = E_FAIL;
        if (SUCCEEDED(hr)) {
            host = CreateWindowExA(0, "AtlAxWin", "", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                                   nullptr, nullptr);
            if (!host) hr = E_FAIL;
        }
        if (SUCCEEDED(hr)) {
            std::u16string name = text::Utf8ToUtf16(progIdOrClsid);
            ComPtr<IUnknown> unk;
            hr = AtlAxCreateControlEx(reinterpret_cast<LPCOLESTR>(name.c_str()), host, nullptr, nullptr, unk.put());
            if (SUCCEEDED(hr)) hr = unk->QueryInterface(IID_IDispatch, d.putVoid());
            if (FAILED(hr)) loadError = CoLastLoadError();
        }
        if (FAILED(hr) && host) DestroyWindow(host);
        if (SUCCEEDED(hr)) PumpMessages();  // the control's own start-up messages
    }
    if (FAILED(hr)) {
        std::string member = "Control('" + progIdOrClsid + "')";
        if (!loadError.empty()) member += " [" + loadError + "]";
        throwComError(member, hr);
    }
    return std::make_unique<HostedControl>(d.get(), progIdOrClsid, host);
}

void registerLibrary(const std::string& path) {
    HRESULT hr = S_OK;
    std::string error;
    {
        Unlocked nogil;
        // The library stays loaded: the registry's activation opens it again by the same path.
        void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* e = ::dlerror();
            error = e ? e : path;
        } else if (auto reg = reinterpret_cast<HRESULT (*)()>(::dlsym(h, "DllRegisterServer"))) {
            hr = reg();
        } else {
            error = path + ": no DllRegisterServer";
        }
    }
    if (!error.empty()) {
        PyErr_SetString(PyExc_OSError, ("tolmaro.register: " + error).c_str());
        throw py::error_already_set();
    }
    if (FAILED(hr)) throwComError("DllRegisterServer of " + path, hr);
}

void onMessageBox(py::object f) {
    if (f.is_none()) {
        SetMessageBoxPresenter({});
        return;
    }
    if (!PyCallable_Check(f.ptr())) throw py::type_error("tolmaro.on_message_box: a callable or None is needed");
    PyRef ref = hold(f);
    std::string what = "message-box answer " + describe(f.ptr());
    MessageBoxPresenter presenter = [ref, what](const MessageBoxRequest& r) {
        int answer = DefaultMessageBoxButton(r.type);
        Interpreter::run([&] {
            try {
                py::object a = py::reinterpret_borrow<py::object>(ref.get())(
                    py::str(r.caption), py::str(r.text), py::int_(r.type));
                answer = a.cast<int>();
            } catch (py::error_already_set& e) {
                reportUnraisable(e, "tolmaro: exception in " + what);
            } catch (py::cast_error&) {
                PyErr_SetString(PyExc_TypeError, (what + " did not return a button number").c_str());
                py::error_already_set e;
                reportUnraisable(e, "tolmaro: exception in " + what);
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
            }
        });
        return answer;
    };
    MessageBoxPresenter old;
    {
        Unlocked nogil;
        old = SetMessageBoxPresenter(std::move(presenter));
    }
}

// An advised sink: the Python object's methods named after the event interface's members.
class Connection {
public:
    Connection(py::object source, const IID& iid, DWORD cookie, std::string label)
        : source_(std::move(source)), iid_(iid), cookie_(cookie), label_(std::move(label)) {}
    void disconnect() {
        if (!cookie_) return;
        DWORD c = std::exchange(cookie_, 0);
        IDispatch* d = source_.cast<Proxy&>().get();
        HRESULT hr;
        {
            Unlocked nogil;
            hr = AtlUnadvise(d, iid_, c);
        }
        if (FAILED(hr)) throwComError("disconnect from " + label_, hr);
    }
    bool connected() const { return cookie_ != 0; }

private:
    py::object source_;
    IID iid_;
    DWORD cookie_;
    std::string label_;
};

GUID parseIid(const std::string& text) {
    auto g = GuidFromString(text);
    if (!g) throw py::value_error("tolmaro.connect: '" + text + "' is not an interface identity");
    return *g;
}

// The event interface's identity and its members' DISPIDs: given to connect, or else declared by
// the sink as `_iid_` and `_events_` (objects carry no type information to read them from).
Connection connect(py::object source, py::object sink, py::object iidArg, py::object eventsArg) {
    if (!py::isinstance<Proxy>(source)) throw py::type_error("tolmaro.connect: the source must be a tolmaro.Dispatch object");
    Proxy& p = source.cast<Proxy&>();
    if (iidArg.is_none()) iidArg = py::getattr(sink, "_iid_", py::none());
    if (eventsArg.is_none()) eventsArg = py::getattr(sink, "_events_", py::none());
    if (!py::isinstance<py::str>(iidArg) || !py::isinstance<py::dict>(eventsArg))
        throw py::type_error("tolmaro.connect: the event interface is needed: pass iid='{...}' and "
                             "events={name: dispid}, or give the sink _iid_ and _events_");
    IID iid = parseIid(iidArg.cast<std::string>());
    py::dict events = eventsArg.cast<py::dict>();
    FunctionDispatch* d = FunctionDispatch::create();
    ComPtr<IDispatch> keep(d);
    d->alsoAnswers(iid);
    PyRef ref = hold(sink);
    for (auto item : events) {
        std::string name = py::str(item.first);
        DISPID id = item.second.cast<DISPID>();
        std::string what = "event " + name + " of " + describe(sink.ptr());
        d->add(id, name, [ref, name, what](WORD, std::vector<VARIANT>& args, VARIANT* result) {
            HRESULT hr = kInterpreterGone;
            Interpreter::run([&] {
                py::handle s(ref.get());
                // A sink need not handle every event.
                if (!py::hasattr(s, name.c_str())) { hr = S_OK; return; }
                try {
                    py::object m = s.attr(name.c_str());
                    hr = callPython(m.ptr(), args, result, what);
                } catch (py::error_already_set& e) {
                    handOver(e, "tolmaro: exception in " + what);
                    hr = DISP_E_EXCEPTION;
                }
            });
            return hr;
        });
    }
    DWORD cookie = 0;
    HRESULT hr;
    {
        Unlocked nogil;
        hr = AtlAdvise(p.get(), d, iid, &cookie);
    }
    if (FAILED(hr)) throwComError("connect to " + p.label(), hr);
    return Connection(source, iid, cookie, p.label());
}

}  // namespace

PYBIND11_MODULE(tolmaro, m) {
    m.doc() = "Script host: automation objects through IDispatch.";

    gComError = PyErr_NewExceptionWithDoc(
        "tolmaro.ComError",
        "An object's member failed: .member names it, .hresult is the code (unsigned), "
        ".argument the 1-based position of a rejected argument or None.",
        PyExc_Exception, nullptr);
    m.add_object("ComError", py::handle(gComError));

    py::class_<Method>(m, "Method")
        .def("__call__", &Method::call)
        .def("__repr__", &Method::repr);

    py::class_<Proxy>(m, "Dispatch", "A late-bound automation object.", py::custom_type_setup(showHandlersToCollector))
        .def(py::init(&createObject), py::arg("progid_or_clsid"),
             "Creates the object registered under a ProgID or a CLSID ('{...}').")
        .def("__getattr__", &getMember)
        .def("__setattr__", &setMember)
        .def("__call__", [](Proxy& p, py::args a, py::kwargs k) { return p.call("default member", DISPID_VALUE, a, k); })
        .def("__repr__", [](const Proxy& p) { return "<tolmaro.Dispatch " + p.label() + ">"; })
        .def("__eq__", [](const Proxy& a, py::object b) {
            return py::isinstance<Proxy>(b) && identity(a.get()) == identity(b.cast<Proxy&>().get());
        })
        .def("__hash__", [](const Proxy& p) { return reinterpret_cast<std::uintptr_t>(identity(p.get())); })
        .def("close", &Proxy::close,
             "Releases the object now (and the handlers given through this proxy); later use raises.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Proxy& p, py::args) { p.close(); });

    py::class_<HostedControl, Proxy>(m, "Control", "A control hosted in a headless window of its own.")
        .def(py::init(&createControl), py::arg("progid_or_clsid"), py::arg("width"), py::arg("height"),
             "Creates the control registered under a ProgID or a CLSID inside a host window whose "
             "client area is width x height pixels, and gives its automation object.")
        .def("pump", &HostedControl::pump, "Runs the window's pending messages; returns how many ran.")
        .def("hosted", &HostedControl::hosted,
             "The controls hosted in the control's child windows, as proxies, depth first.")
        .def("post_command", &HostedControl::postCommand, py::arg("id"),
             "Posts WM_COMMAND id to the control's window; it runs when the script pumps.")
        .def("save_png", &HostedControl::savePng, py::arg("path"),
             "Runs the pending messages, then writes the window as a PNG picture.")
        .def("__repr__", [](const HostedControl& c) { return "<tolmaro.Control " + c.label() + ">"; });

    py::class_<Connection>(m, "Connection", "An advised event sink.")
        .def("disconnect", &Connection::disconnect)
        .def_property_readonly("connected", &Connection::connected)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Connection& c, py::args) { c.disconnect(); });

    m.def("connect", &connect, py::arg("source"), py::arg("sink"), py::arg("iid") = py::none(),
          py::arg("events") = py::none(),
          "Advises `sink` on the connection point `iid` (text '{...}') of `source`. `events` maps "
          "event names to their DISPIDs; each event calls the sink's method of that name, if any. "
          "Without them the sink's own _iid_ and _events_ say which interface it implements. "
          "Returns a Connection (disconnect(), or use it in a with statement).");
    m.def("apartment", &apartment, py::arg("kind") = py::none(),
          "With 'sta' or 'mta', makes the script thread join that apartment before its first call "
          "(an error once it joined the other); returns 'sta', 'mta' or 'none' (not joined yet: "
          "the first call joins the MTA).");
    m.def("pump", &pump, py::arg("seconds") = py::none(),
          "Runs this thread's messages and call items for `seconds`, or until none is pending; "
          "returns how many messages were dispatched.");
    // The event interfaces of the kernel and its servers, for connect (objects carry no type
    // information to read them from).
    m.attr("IID__IQ7_NumcoreEvents") = GuidToString(DIID__IQ7_NumcoreEvents);
    m.attr("IID__ISV_OscillografEvents") = GuidToString(DIID__ISV_OscillografEvents);
    m.attr("IID__ISV_MeterEvents") = GuidToString(DIID__ISV_MeterEvents);
    m.def("register", &registerLibrary, py::arg("path"), "Runs DllRegisterServer of the library at `path`.");
    m.def("on_message_box", &onMessageBox, py::arg("answer"),
          "Message boxes call answer(caption, text, type) for the button; None restores the default.");

    // Before the interpreter goes: drop the presenter while Python can still release it, then
    // refuse callbacks from other threads.
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
        MessageBoxPresenter old;
        {
            Unlocked nogil;
            old = SetMessageBoxPresenter({});
        }
        old = nullptr;
        Interpreter::close();
    }));
}
