/*
 * Stores COM class registrations in one INI text file and turns a CLSID or ProgID into an object.
 * Reads go from file text to sections to class records. Writes take the same path under a lock,
 * change the records in memory and replace the whole file. Parsed registrations are not cached, so
 * every lookup reads the file again, while opened libraries are kept. Activation asks the
 * process's own class objects first, then the registry, and hands the library's entry point to the
 * apartment code to be called.
 */
#include "platform/com/registry.h"

#include "platform/com/activation.h"

#include "platform/text/codepage.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace registry {
namespace {

constexpr const char* kProgIdPrefix = "ProgID:";

struct Section {
    std::string name;
    // File order is kept and so are duplicates. In toClasses the last duplicate of a known key
    // wins, while unknown keys all go to extra.
    std::vector<std::pair<std::string, std::string>> values;
    const std::string* get(const std::string& key) const {
        for (const auto& kv : values)
            if (kv.first == key) return &kv.second;
        return nullptr;
    }
};

// Stripping "\r" lets files with CRLF line ends parse, since getline removes only the "\n".
std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Stops at the first bad line. Sections read before it stay in `out`, so callers must drop them on
// failure, as Load and modify do.
HRESULT parse(const std::string& text, std::vector<Section>& out, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        // The size test keeps "[]" from opening a nameless section; it falls through and is
        // rejected for having no '='.
        if (t.front() == '[' && t.back() == ']' && t.size() > 2) {
            out.push_back({t.substr(1, t.size() - 2), {}});
            continue;
        }
        // Only the first '=' splits: "Key=a=b" gives "Key" and "a=b". An empty value is accepted,
        // but an empty key or a value before the first section is an error.
        std::size_t eq = t.find('=');
        if (eq == std::string::npos || eq == 0 || out.empty()) {
            if (error) *error = Path() + ":" + std::to_string(number) + ": not a section or a value: " + t;
            return REGDB_E_READREGDB;
        }
        out.back().values.emplace_back(trim(t.substr(0, eq)), trim(t.substr(eq + 1)));
    }
    return S_OK;
}

HRESULT readFile(std::vector<Section>& sections, std::string* error) {
    std::string path = Path();
    std::error_code ec;
    if (!fs::exists(path, ec)) return S_OK;  // no file yet: an empty registry
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (error) *error = path + ": cannot be read";
        return REGDB_E_READREGDB;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    return parse(ss.str(), sections, error);
}

std::vector<ClassRegistration> toClasses(const std::vector<Section>& sections) {
    std::vector<ClassRegistration> out;
    for (const Section& s : sections) {
        auto clsid = GuidFromString(s.name);
        // Sections not named by a GUID are dropped here, so a rewrite keeps only class data;
        // render builds the ProgID sections anew from it.
        if (!clsid) continue;
        ClassRegistration c;
        c.clsid = *clsid;
        for (const auto& [k, v] : s.values) {
            if (k == "ProgID") c.progId = v;
            else if (k == "VersionIndependentProgID") c.viProgId = v;
            else if (k == "Description") c.description = v;
            else if (k == "InprocServer32") c.library = v;
            else if (k == "ThreadingModel") c.threadingModel = v;
            else c.extra.emplace_back(k, v);
        }
        out.push_back(std::move(c));
    }
    return out;
}

// Values are written unescaped, so they must not contain line breaks, and blanks around them are
// lost at the next read. A class with both ProgIDs yields three sections: its own, one for the
// versioned name and one for the independent name.
std::string render(const std::vector<ClassRegistration>& classes) {
    std::ostringstream o;
    o << "; Tolmaro class registry: written by the libraries' DllRegisterServer,\n"
         "; read by CoCreateInstance. One section per class, one per ProgID.\n";
    for (const ClassRegistration& c : classes) {
        o << "\n[" << GuidToString(c.clsid) << "]\n";
        if (!c.description.empty()) o << "Description=" << c.description << "\n";
        if (!c.progId.empty()) o << "ProgID=" << c.progId << "\n";
        if (!c.viProgId.empty()) o << "VersionIndependentProgID=" << c.viProgId << "\n";
        o << "InprocServer32=" << c.library << "\n";
        if (!c.threadingModel.empty()) o << "ThreadingModel=" << c.threadingModel << "\n";
        for (const auto& [k, v] : c.extra) o << k << "=" << v << "\n";
    }
    for (const ClassRegistration& c : classes) {
        if (!c.progId.empty())
            o << "\n[" << kProgIdPrefix << c.progId << "]\nCLSID=" << GuidToString(c.clsid) << "\n";
        if (!c.viProgId.empty())
            o << "\n[" << kProgIdPrefix << c.viProgId << "]\nCLSID=" << GuidToString(c.clsid)
              << "\nCurVer=" << c.progId << "\n";
    }
    return o.str();
}

// Serialises writers across processes for the read-modify-write of the file.
class FileLock {
public:
    // The lock is on a separate file because the registry file itself is replaced by rename: a
    // lock on it would stay with the old file while the next writer locked the new one.
    explicit FileLock(const std::string& path) {
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) { ::flock(fd_, LOCK_UN); ::close(fd_); }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// Readers take no lock; they see either the old file or the complete new one. The temporary file
// sits beside the target because rename cannot cross file systems, and fsync comes first so that
// the new name does not reach disk ahead of its content.
HRESULT writeAtomically(const std::string& path, const std::string& content) {
    std::string tmp = path + ".tmp." + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return REGDB_E_WRITEREGDB;
    std::size_t done = 0;
    // write may take fewer bytes than offered: if 4096 of 10000 go out, the next round offers 5904
    // from offset 4096.
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) { ::close(fd); ::unlink(tmp.c_str()); return REGDB_E_WRITEREGDB; }
        done += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) { ::unlink(tmp.c_str()); return REGDB_E_WRITEREGDB; }
    return S_OK;
}

// The lock must be taken before reading, or another writer's change made between the read and the
// write would be lost. The directory comes before that because the lock file lives in it. A parse
// failure returns before anything is written.
template <class Change>
HRESULT modify(Change change) {
    std::string path = Path();
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    FileLock lock(path);
    std::vector<Section> sections;
    HRESULT hr = readFile(sections, nullptr);
    if (FAILED(hr)) return hr;
    std::vector<ClassRegistration> classes = toClasses(sections);
    change(classes);
    return writeAtomically(path, render(classes));
}

}  // namespace

std::string Path() {
    // This variable names the file itself, not a directory. For all three variables an empty value
    // counts as unset.
    if (const char* p = std::getenv("TOLMARO_REGISTRY"); p && *p) return p;
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
    else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.config";
    else base = ".";
    return base + "/tolmaro/registry.ini";
}

// `out` is replaced only on success and keeps its old content on failure.
HRESULT Load(std::vector<ClassRegistration>& out, std::string* error) {
    std::vector<Section> sections;
    HRESULT hr = readFile(sections, error);
    if (FAILED(hr)) return hr;
    out = toClasses(sections);
    return S_OK;
}

HRESULT Register(const std::vector<ClassRegistration>& add) {
    return modify([&](std::vector<ClassRegistration>& classes) {
        for (const ClassRegistration& n : add) {
            // The checks for empty names stop a class without a ProgID from displacing all others
            // without one. A match on any one name removes the whole old class: adding Lib.Class.2
            // with independent name Lib.Class drops the class holding Lib.Class.1 and Lib.Class,
            // even under another CLSID.
            std::erase_if(classes, [&](const ClassRegistration& c) {
                return c.clsid == n.clsid || (!n.progId.empty() && c.progId == n.progId) ||
                       (!n.viProgId.empty() && c.viProgId == n.viProgId);
            });
            classes.push_back(n);
        }
    });
}

// CLSIDs that are not registered are ignored, and the file is rewritten all the same.
HRESULT Unregister(const std::vector<CLSID>& clsids) {
    return modify([&](std::vector<ClassRegistration>& classes) {
        std::erase_if(classes, [&](const ClassRegistration& c) {
            for (const CLSID& id : clsids)
                if (c.clsid == id) return true;
            return false;
        });
    });
}

// An unreadable registry also gives false; callers that must tell the two apart use Load.
bool Find(const CLSID& clsid, ClassRegistration& out) {
    std::vector<ClassRegistration> classes;
    if (FAILED(Load(classes))) return false;
    for (ClassRegistration& c : classes) {
        if (c.clsid == clsid) { out = std::move(c); return true; }
    }
    return false;
}

}  // namespace registry

// ---- activation -------------------------------------------------------------------------------

namespace {

// Kept per thread so that a failure elsewhere does not overwrite it. A later successful load does
// not clear it.
thread_local std::string tLastLoadError;

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

// Libraries stay loaded for the life of the process: an object or an abandoned thread of
// theirs may outlive every reference a client holds.
GetClassObjectFn loadLibrary(const std::string& path, HRESULT& hr) {
    static std::mutex lock;
    static std::map<std::string, void*> loaded;
    // Held across dlopen, so threads asking for the same path open it once.
    std::lock_guard<std::mutex> g(lock);
    void* h = nullptr;
    if (auto it = loaded.find(path); it != loaded.end()) {
        h = it->second;
    } else {
        // RTLD_NOW makes unresolved functions fail here instead of at a later call. RTLD_LOCAL
        // keeps each library's symbols out of the lookup of others loaded later.
        h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* e = ::dlerror();
            tLastLoadError = e ? e : path;
            hr = CO_E_DLLNOTFOUND;
            return nullptr;
        }
        loaded[path] = h;
    }
    auto fn = reinterpret_cast<GetClassObjectFn>(::dlsym(h, "DllGetClassObject"));
    if (!fn) {
        tLastLoadError = path + ": no DllGetClassObject";
        hr = CO_E_ERRORINDLL;
    }
    return fn;
}

}  // namespace

std::string CoLastLoadError() { return tLastLoadError; }

HRESULT CLSIDFromProgID(const char* progId, CLSID* clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    *clsid = IID_NULL;
    std::vector<ClassRegistration> classes;
    HRESULT hr = registry::Load(classes);
    if (FAILED(hr)) return hr;
    for (const ClassRegistration& c : classes) {
        // Either name matches, compared exactly and with case; the first class in file order wins.
        if (c.progId == progId || c.viProgId == progId) {
            *clsid = c.clsid;
            return S_OK;
        }
    }
    return CO_E_CLASSSTRING;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId) return E_INVALIDARG;
    return CLSIDFromProgID(text::Utf16ToUtf8(progId).c_str(), clsid);
}

HRESULT CLSIDFromString(LPCOLESTR textIn, CLSID* clsid) {
    if (!textIn || !clsid) return E_INVALIDARG;
    std::string t = text::Utf16ToUtf8(textIn);
    // The brace decides: malformed text such as "{abc" is an error and is not tried as a ProgID.
    if (!t.empty() && t[0] == '{') {
        auto g = GuidFromString(t);
        if (!g) return CO_E_CLASSSTRING;
        *clsid = *g;
        return S_OK;
    }
    return CLSIDFromProgID(t.c_str(), clsid);
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, std::string* progId) {
    ClassRegistration c;
    if (!progId) return E_INVALIDARG;
    if (!registry::Find(clsid, c) || c.progId.empty()) return REGDB_E_CLASSNOTREG;
    *progId = c.progId;
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // CLSCTX_ALL (7) shares bits with CLSCTX_INPROC (3) and passes; CLSCTX_LOCAL_SERVER alone (4)
    // does not.
    if (!(context & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
    HRESULT answered = S_OK;
    // A true result ends the search even when `answered` is a failure, so the registry is no
    // fallback for it.
    if (com::ProcessClassObject(clsid, riid, ppv, answered)) return answered;
    ClassRegistration c;
    std::vector<ClassRegistration> classes;
    // Load is used instead of Find so that a damaged file reports its own error, not an
    // unregistered class.
    HRESULT hr = registry::Load(classes);
    if (FAILED(hr)) return hr;
    bool found = false;
    for (ClassRegistration& r : classes) {
        if (r.clsid == clsid) { c = std::move(r); found = true; break; }
    }
    if (!found || c.library.empty()) return REGDB_E_CLASSNOTREG;
    hr = S_OK;
    GetClassObjectFn fn = loadLibrary(c.library, hr);
    if (!fn) return hr;
    return com::ClassObjectInItsApartment(
        c.threadingModel, [&](void** out) { return fn(clsid, riid, out); }, riid, ppv);
}

// The factory is needed only for this one call and is released on return; `riid` applies to the
// new object, not to the factory.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.putVoid());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(outer, riid, ppv);
}

// The apartments (CoInitializeEx, CoUninitialize, CurrentApartment) are in apartment.cpp.
