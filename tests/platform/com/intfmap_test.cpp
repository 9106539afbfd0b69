/*
 * Checks table-driven QueryInterface on an object with several interface bases: a known IID must
 * give the pointer of its own base and one reference, an unknown one null and no reference. Mapped
 * supplies the interface table and the list of its connection points, and its base templates build
 * the object-safety and container answers on them. The tests take the reference count before and
 * after a call and compare the two.
 */
#include "platform/com/intfmap.h"
#include "platform/com/objsafety.h"

#include <gtest/gtest.h>

namespace {

// The three IIDs differ only in their second field, so a comparison that stopped at the first
// would confuse them.
constexpr IID kEventsA = {0x1A2B3C4D, 0x0001, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
constexpr IID kEventsB = {0x1A2B3C4D, 0x0002, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
constexpr IID IID_IThing = {0x1A2B3C4D, 0x0003, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};

struct IThing : IUnknown {
    virtual int thing() = 0;

protected:
    // Protected and not virtual: nobody can delete through an IThing pointer, so the object ends
    // through Release.
    ~IThing() = default;
};

// Three bases, so that each interface sits at its own offset in the object, and two event
// interfaces.
class Mapped final : public IObjectSafetyImpl<Mapped, INTERFACESAFE_FOR_UNTRUSTED_CALLER>,
                     public IConnectionPointContainerImpl<Mapped>,
                     public IThing,
                     public RefCounted<Mapped> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        // The table is a compile-time constant shared by all objects. IUnknown gets a fixed row
        // through IThing because COM identity needs the same IUnknown pointer from every query.
        static constexpr InterfaceEntry map[] = {
            InterfaceEntryOf<Mapped, IThing>(IID_IUnknown),
            InterfaceEntryOf<Mapped, IThing>(IID_IThing),
            InterfaceEntryOf<Mapped, IConnectionPointContainer>(IID_IConnectionPointContainer),
            InterfaceEntryOf<Mapped, IObjectSafety>(IID_IObjectSafety),
        };
        return QueryInterfaceFromMap(this, map, riid, ppv);
    }
    // One override serves the AddRef of every interface base, so references taken through
    // different interfaces land in a single count.
    ULONG AddRef() override { return addRefImpl(); }
    ULONG Release() override { return releaseImpl(); }

    int thing() override { return 7; }

    // Pointers to members let one static table serve every object, and static storage keeps the
    // returned span valid after the call.
    static std::span<ConnectionPoint Mapped::* const> connectionPointMap() {
        static constexpr ConnectionPoint Mapped::* map[] = {&Mapped::a, &Mapped::b};
        return map;
    }

    // The cast picks one of several IUnknown bases, the same one that the table's IUnknown row
    // gives.
    ConnectionPoint a{static_cast<IThing*>(this), this, kEventsA};
    ConnectionPoint b{static_cast<IThing*>(this), this, kEventsB};
};

// Reads the count without changing it, since Release returns what is left. The caller must hold a
// reference, or this Release would destroy the object.
ULONG countOf(Mapped* m) {
    m->AddRef();
    return m->Release();
}

TEST(InterfaceMap, EachRowGivesItsBaseAndOneReference) {
    ComPtr<Mapped> m(new Mapped());
    // `expected` is a void pointer made after the cast to the base, so the comparison is between
    // real addresses with no further adjustment.
    struct Case { const IID* iid; void* expected; };
    const Case cases[] = {
        {&IID_IUnknown, static_cast<IThing*>(m.get())},
        {&IID_IThing, static_cast<IThing*>(m.get())},
        {&IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(m.get())},
        {&IID_IObjectSafety, static_cast<IObjectSafety*>(m.get())},
    };
    for (const Case& c : cases) {
        ULONG before = countOf(m.get());
        void* p = nullptr;
        ASSERT_EQ(m->QueryInterface(*c.iid, &p), S_OK) << GuidToString(*c.iid);
        EXPECT_EQ(p, c.expected) << GuidToString(*c.iid);
        EXPECT_EQ(countOf(m.get()), before + 1);
        // Gives back the reference the query added, so the next case starts from the same count.
        static_cast<IUnknown*>(c.expected)->Release();
    }
    // The bases really are at different addresses, so a wrong row would show.
    EXPECT_NE(static_cast<void*>(static_cast<IObjectSafety*>(m.get())),
              static_cast<void*>(static_cast<IConnectionPointContainer*>(m.get())));
}

TEST(InterfaceMap, AnIidWithoutARowGivesNoInterfaceAndNoReference) {
    ComPtr<Mapped> m(new Mapped());
    ULONG before = countOf(m.get());
    // Starts as a non-null value, so the null expected below proves that the failed query cleared
    // it.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(m->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(m->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(countOf(m.get()), before);
    // The object-safety answer follows the map.
    DWORD supported = 0, enabled = 0;
    EXPECT_EQ(m->GetInterfaceSafetyOptions(IID_IConnectionPointContainer, &supported, &enabled), S_OK);
    EXPECT_EQ(m->GetInterfaceSafetyOptions(IID_IClassFactory, &supported, &enabled), E_NOINTERFACE);
}

TEST(InterfaceMap, TheContainerFindsEachPointByItsEventIid) {
    ComPtr<Mapped> m(new Mapped());
    IConnectionPoint* cp = nullptr;
    ULONG before = countOf(m.get());
    ASSERT_EQ(m->FindConnectionPoint(kEventsA, &cp), S_OK);
    EXPECT_EQ(cp, &m->a);
    // A reference to the point counts on the object that contains it, so holding only the point
    // keeps the whole object alive.
    EXPECT_EQ(countOf(m.get()), before + 1);
    cp->Release();
    ASSERT_EQ(m->FindConnectionPoint(kEventsB, &cp), S_OK);
    EXPECT_EQ(cp, &m->b);
    cp->Release();

    // Borrowed without a reference, only to give the failed lookup a non-null value to clear.
    cp = &m->a;
    EXPECT_EQ(m->FindConnectionPoint(IID_IDispatch, &cp), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp, nullptr);
    EXPECT_EQ(m->FindConnectionPoint(kEventsA, nullptr), E_POINTER);
    IEnumConnectionPoints* e = nullptr;
    EXPECT_EQ(m->EnumConnectionPoints(&e), E_NOTIMPL);
    EXPECT_EQ(countOf(m.get()), before);
}

}  // namespace
