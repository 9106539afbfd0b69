/*
 * Runs class registration from end to end against a registry kept in a text file: libraries are
 * registered, classes looked up by ProgID or CLSID, objects created, entries removed, and the
 * result code of each failing step compared. The fixture points TOLMARO_REGISTRY at a path of its
 * own before a test body runs, and a test that needs the sample class has to call RegisterLibrary
 * first. GUID parsing and the apartment a thread joins are tested without the fixture.
 */
#include "tests/platform/testcom/fixture.h"

#include "platform/com/module.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty string, so the caller's comparison fails instead of
// an exception being thrown.
std::string readAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be read before the variable changes below, or TearDown would restore this test's
        // own path.
        saved_ = registry::Path();
        // The process id keeps parallel runs apart, and the test name keeps tests within one
        // process apart.
        path_ = (fs::temp_directory_path() / ("tolmaro-reg-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                             "/registry.ini")).string();
        // Clears what an earlier run with the same process id may have left. The directory isn't
        // created again here, so a test begins without a registry file.
        fs::remove_all(fs::path(path_).parent_path());
        ::setenv("TOLMARO_REGISTRY", path_.c_str(), 1);
    }
    void TearDown() override {
        fs::remove_all(fs::path(path_).parent_path());
        ::setenv("TOLMARO_REGISTRY", saved_.c_str(), 1);
    }
    std::string path_, saved_;
};

TEST_F(RegistryTest, RegisteredClassIsCreatedByProgIdAndByClsidFromAnotherLibrary) {
    ASSERT_EQ(RegisterLibrary(TESTCALC_PATH), S_OK);
    std::string file = readAll(path_);
    EXPECT_NE(file.find("ProgID=TolmaroTest.Calc.1"), std::string::npos);
    EXPECT_NE(file.find("[ProgID:TolmaroTest.Calc]"), std::string::npos);
    EXPECT_NE(file.find("CurVer=TolmaroTest.Calc.1"), std::string::npos);
    EXPECT_NE(file.find("ThreadingModel=Both"), std::string::npos);

    // Covers the versioned ProgID, the version-independent one that leads on through CurVer, and
    // the CLSID as text.
    for (const char* name : {"TolmaroTest.Calc.1", "TolmaroTest.Calc", "{5A1F3C20-7D41-4E55-9A10-2B3C4D5E6F70}"}) {
        ComPtr<IDispatch> d;
        ASSERT_EQ(TestClientCreate(name, d.put()), S_OK) << name;
        CComVariant r;
        ASSERT_EQ(DispInvokeByName(d.get(), "Add", DISPATCH_METHOD, {CComVariant(1.0), CComVariant(2.0)}, &r), S_OK);
        EXPECT_DOUBLE_EQ(r.dblVal, 3.0);
    }
    std::string progId;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_TestCalc, &progId), S_OK);
    EXPECT_EQ(progId, "TolmaroTest.Calc.1");
}

TEST_F(RegistryTest, RegisteringTwiceKeepsOneEntry) {
    ASSERT_EQ(RegisterLibrary(TESTCALC_PATH), S_OK);
    ASSERT_EQ(RegisterLibrary(TESTCALC_PATH), S_OK);
    std::vector<ClassRegistration> classes;
    ASSERT_EQ(registry::Load(classes), S_OK);
    EXPECT_EQ(classes.size(), 1u);
}

TEST_F(RegistryTest, MissingFileAndUnknownProgIdGiveErrorCodes) {
    CLSID c;
    // A missing file counts as an empty registry, not as a read error; compare the damaged file
    // below.
    EXPECT_EQ(CLSIDFromProgID("TolmaroTest.Calc.1", &c), CO_E_CLASSSTRING);
    ComPtr<IDispatch> d;
    EXPECT_EQ(TestClientCreate("Nobody.Here", d.put()), CO_E_CLASSSTRING);
    // Starting from a CLSID skips the ProgID lookup, hence a different code for the same empty
    // registry.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, d.putVoid()),
              REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(d);
}

TEST_F(RegistryTest, DamagedFileIsReportedAndNotOverwritten) {
    fs::create_directories(fs::path(path_).parent_path());
    { std::ofstream(path_) << "[{5A1F3C20-7D41-4E55-9A10-2B3C4D5E6F70}]\nthis line is damaged\n"; }
    std::string before = readAll(path_);
    CLSID c;
    EXPECT_EQ(CLSIDFromProgID("TolmaroTest.Calc.1", &c), REGDB_E_READREGDB);
    std::vector<ClassRegistration> classes;
    std::string why;
    EXPECT_EQ(registry::Load(classes, &why), REGDB_E_READREGDB);
    EXPECT_NE(why.find(":2:"), std::string::npos) << why;
    // Registering must refuse here, because writing the file anew would lose whatever couldn't be
    // parsed.
    EXPECT_NE(RegisterLibrary(TESTCALC_PATH), S_OK);
    EXPECT_EQ(readAll(path_), before);
}

TEST_F(RegistryTest, LibraryThatFailsToLoadGivesAnErrorCode) {
    ClassRegistration r;
    r.clsid = CLSID_TestCalc;
    r.progId = "TolmaroTest.Broken.1";
    r.library = "/nonexistent/libBroken.so";
    r.threadingModel = "Both";
    // Registering doesn't load the library, so a bad path surfaces only when an object is created.
    ASSERT_EQ(registry::Register({r}), S_OK);
    ComPtr<IDispatch> d;
    EXPECT_EQ(TestClientCreate("TolmaroTest.Broken.1", d.put()), CO_E_DLLNOTFOUND);
    EXPECT_NE(CoLastLoadError(), "");

    // A shared library without DllGetClassObject.
    r.library = ModulePathOf(reinterpret_cast<const void*>(&TestClientCreate));
    // Same CLSID again, so the new library path takes the place of the old one.
    ASSERT_EQ(registry::Register({r}), S_OK);
    EXPECT_EQ(TestClientCreate("TolmaroTest.Broken.1", d.put()), CO_E_ERRORINDLL);
}

TEST_F(RegistryTest, UnregisterRemovesTheClassAndItsProgIds) {
    ASSERT_EQ(RegisterLibrary(TESTCALC_PATH), S_OK);
    ASSERT_EQ(registry::Unregister({CLSID_TestCalc}), S_OK);
    CLSID c;
    EXPECT_EQ(CLSIDFromProgID("TolmaroTest.Calc", &c), CO_E_CLASSSTRING);
}

TEST(Guid, TextRoundTripAndBadInput) {
    std::string s = GuidToString(CLSID_TestCalc);
    EXPECT_EQ(s, "{5A1F3C20-7D41-4E55-9A10-2B3C4D5E6F70}");
    auto g = GuidFromString("5a1f3c20-7d41-4e55-9a10-2b3c4d5e6f70");
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, CLSID_TestCalc);
    for (const char* bad : {"", "{}", "5A1F3C20-7D41-4E55-9A10-2B3C4D5E6F7", "5A1F3C20+7D41-4E55-9A10-2B3C4D5E6F70",
                            "{5A1F3C20-7D41-4E55-9A10-2B3C4D5E6FZZ}"})
        EXPECT_FALSE(GuidFromString(bad)) << bad;
}

TEST(Apartments, ThreadJoinsOneKindOnly) {
    std::thread([] {
        EXPECT_EQ(CurrentApartment(), ApartmentKind::None);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // S_FALSE still counts as a successful join and needs its own CoUninitialize, while the
        // refused call after it doesn't; hence two calls below, not three.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(CurrentApartment(), ApartmentKind::SingleThreaded);
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(CurrentApartment(), ApartmentKind::None);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CurrentApartment(), ApartmentKind::MultiThreaded);
        CoUninitialize();
    }).join();
}

}  // namespace
