// The stand-in engine's class registry and script callbacks without a script
// runtime.
#include "FakeRoot.h"
#include "TestSupport.h"
#include "vesk.h"

namespace {

// Checks the class registry by calling it directly with a small two-interface class: queries
// through its interface list, lookup by name and instance counts. The class passes its own
// description along with each query, so no registration is needed for that. A last test calls
// script callbacks while no script runtime exists.
struct ISecond {
  virtual ~ISecond() = default;
  virtual int32_t Second() { return 2; }
};

// An identity with a second interface away from its start.
class Dual : public test::FakeRoot<IRoot>, public ISecond {
 public:
  const ClassInfo* GetClassInfo() override { return &Info(); }
  bool QueryInterface(const Ve::IID& iid, void** out, int32_t flag) override {
    // The registry gets the object as its IRoot, and the offsets in the list are measured from
    // that address.
    return VeClasses->QueryInterfaceFor(this, iid, out, &Info(), flag);
  }

  static const ClassInfo& Info() {
    static const Ve::Clsid clsid("test", "Dual");
    static const Ve::IID root("IRoot"), primary("Dual"), second("ISecond");
    static const intptr_t offset = reinterpret_cast<char*>(static_cast<ISecond*>(&Layout())) -
                                   reinterpret_cast<char*>(static_cast<IRoot*>(&Layout()));
    static const Ve::InterfaceEntry interfaces[] = {
        {&root, 0}, {&primary, 0}, {&second, offset}, {nullptr, 0}};
    static const ClassInfo info = {&clsid,  &primary,  "",      interfaces, nullptr,
                                   nullptr, {0, 0, 0}, nullptr, {0, 0},     nullptr};
    return info;
  }
  static Dual& Layout() {  // an instance to measure the layout on
    static Dual layout;
    return layout;
  }
};

// Stands in as a factory. The registration test only compares its address.
bool MakeNothing(const Ve::IID&, void**) { return false; }

TEST(ClassRegistryTest, InterfaceEntriesLocateTheirInterfaceAndLock) {
  Dual dual;
  void* out = nullptr;
  ASSERT_TRUE(dual.QueryInterface(Ve::IID("ISecond"), &out, 0));
  EXPECT_EQ(static_cast<ISecond*>(out), static_cast<ISecond*>(&dual));
  EXPECT_EQ(static_cast<ISecond*>(out)->Second(), 2);
  // The count starts at 1 and the successful query adds one. The refused query below must leave it
  // at 2.
  EXPECT_EQ(dual.locks, 2);
  EXPECT_FALSE(dual.QueryInterface(Ve::IID("IWeakObject"), &out, 0));
  EXPECT_EQ(dual.locks, 2);
}

TEST(ClassRegistryTest, RegisteredClassesAreFoundByTheirJoinedName) {
  // The entry with a null info ends the array, so registration needs no length.
  const Ve::ClassRegistration registrations[] = {{&Dual::Info(), MakeNothing, 0},
                                                 {nullptr, nullptr, 0}};
  VeClasses->RegisterClasses(registrations);
  Ve::ClassRegistration found{};
  ASSERT_TRUE(vesk_host::FindClass("test.Dual", &found));
  EXPECT_EQ(found.info, &Dual::Info());
  EXPECT_EQ(found.factory, &MakeNothing);
  EXPECT_FALSE(vesk_host::FindClass("test.Missing", &found));
}

TEST(ClassRegistryTest, InstancesAreCountedPerClass) {
  Dual dual;
  // Taken after the object is built and compared as a difference, so counts left by other code do
  // not matter.
  int64_t before = vesk_host::InstanceCounts()["test.Dual"];
  VeClasses->CountInstance(&dual, +1, 0);
  VeClasses->CountInstance(&dual, +1, 0);
  EXPECT_EQ(vesk_host::InstanceCounts()["test.Dual"], before + 2);
  VeClasses->CountInstance(&dual, -1, 0);
  VeClasses->CountInstance(&dual, -1, 0);
  EXPECT_EQ(vesk_host::InstanceCounts()["test.Dual"], before);
}

TEST(ScriptCallbackTest, WithoutAScriptRuntimeCallbacksAreUnset) {
  Dual dual;
  VeskScriptCallback callback;
  EXPECT_FALSE(callback.IsValid());
  // An unset callback can still be called: it reports status 1, with or without further arguments.
  EXPECT_EQ(VeskCallScriptCallback(callback, &dual).GetStatus(), 1);
  EXPECT_EQ(VeskCallScriptCallback(callback, &dual, 640, 360).GetStatus(), 1);
}

}  // namespace
