// The engine object templates: reference counting, interface queries, weak
// references and instance accounting.
#include <functional>
#include <stdexcept>
#include <vector>

#include "TestSupport.h"
#include "engine/Factory.h"
#include "engine/VeskWeakRef.h"

namespace {

// Runs a small test class through the engine's object template by way of its factory, interface
// queries and weak references. The destructor reports through two globals, because the object
// cannot be asked once its memory is gone, and the fixture resets both before each test. Most
// tests make a Thing holding one reference, act on it, and release it to see what destruction does
// and in which order. Instance counts outlive a single test, so they are compared with a reading
// taken beforehand.
struct IThing : IRoot {
  virtual int32_t Value() = 0;  // slot 8
};

// Set by the destructor and cleared in SetUp, so true means that a Thing died during the current
// test.
bool g_thingDestroyed = false;
// Runs inside the destructor. A test may store a lambda here that captures its locals by
// reference, so SetUp must clear it before another test destroys a Thing.
std::function<void()> g_onThingDestructor;

class Thing : public IThing {
 public:
  static const ClassInfo* StaticClassInfo() {
    static const Ve::Clsid clsid("test", "Thing");
    static const Ve::IID primary("Thing");
    static const Ve::InterfaceEntry interfaces[] = {{&RootIID(), 0}, {&primary, 0}, {nullptr, 0}};
    static const ClassInfo info = {&clsid,  &primary,  "",      interfaces, nullptr,
                                   nullptr, {0, 0, 0}, nullptr, {0, 0},     nullptr};
    return &info;
  }
  const ClassInfo* GetClassInfo() override { return StaticClassInfo(); }
  int32_t Value() override { return 7; }
  virtual ~Thing() {
    g_thingDestroyed = true;
    if (g_onThingDestructor) g_onThingDestructor();
  }
};

using ThingObject = RootRefLockWR<Thing>;

// A class whose construction fails.
class Broken : public IThing {
 public:
  Broken() { throw std::runtime_error("no"); }
  static const ClassInfo* StaticClassInfo() {
    static const Ve::Clsid clsid("test", "Broken");
    static const Ve::IID primary("Broken");
    static const Ve::InterfaceEntry interfaces[] = {{&primary, 0}, {nullptr, 0}};
    static const ClassInfo info = {&clsid,  &primary,  "",      interfaces, nullptr,
                                   nullptr, {0, 0, 0}, nullptr, {0, 0},     nullptr};
    return &info;
  }
  const ClassInfo* GetClassInfo() override { return StaticClassInfo(); }
  int32_t Value() override { return 0; }
};

// A weak reference that records the order of notifications and can act on the
// dying object while it is announced.
class RecordingRef : public IWeakRef {
 public:
  RecordingRef(std::vector<RecordingRef*>* log) : m_log(log) {}
  // The entry is logged before the hook runs, so the log keeps the order of the announcements even
  // when the hook changes the target's list of weak references.
  void OnTargetDestroyed(IWeakObject* target) override {
    m_log->push_back(this);
    if (onNotify) onNotify(target);
  }
  std::function<void(IWeakObject*)> onNotify;

 private:
  std::vector<RecordingRef*>* m_log;
};

class EngineObjectTest : public test::TrackedLeakCheck {
 protected:
  void SetUp() override {
    TrackedLeakCheck::SetUp();
    g_thingDestroyed = false;
    g_onThingDestructor = nullptr;
  }

  // The caller owns the one reference that the factory hands out and must Unlock it. The cast from
  // void* is valid because the primary interface has offset 0.
  static IThing* MakeThing() {
    void* out = nullptr;
    EXPECT_TRUE(Factory<Thing>(Ve::IID("Thing"), &out));
    return static_cast<IThing*>(out);
  }

  // The query takes a lock, which is given back at once. The result is therefore borrowed: it is
  // good only while the caller keeps a reference of its own, and it leaves the lock count as it
  // was.
  static IWeakObject* WeakOf(IRoot* object) {
    void* out = nullptr;
    EXPECT_TRUE(object->QueryInterface(WeakObjectIID(), &out, 1));
    auto* weak = static_cast<IWeakObject*>(out);
    weak->Unlock();
    return weak;
  }

  static int64_t Instances() { return vesk_host::InstanceCounts()["test.Thing"]; }
};

TEST_F(EngineObjectTest, FactoryMakesOneCountedReferenceInTaggedMemory) {
  int64_t before = Instances();
  IThing* thing = MakeThing();
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(thing->GetLockCount(), 1);
  EXPECT_EQ(thing->Value(), 7);
  EXPECT_EQ(thing->Reserved(), 0);
  EXPECT_EQ(Instances(), before + 1);
  // The tracked size is that of the whole ThingObject, not of Thing, since the template adds its
  // own state behind the class.
  EXPECT_EQ(vesk_host::TrackedByTag()["test.Thing"].bytes, sizeof(ThingObject));
  // The count goes 1, 2, 1 here, so the object must survive this pair. Only the next Unlock takes
  // it to 0 and destroys it.
  thing->Lock();
  thing->Unlock();
  EXPECT_FALSE(g_thingDestroyed);
  thing->Unlock();
  EXPECT_TRUE(g_thingDestroyed);
  EXPECT_EQ(Instances(), before);
}

TEST_F(EngineObjectTest, FactoryForAnInterfaceTheClassLacksMakesNothing) {
  int64_t before = Instances();
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_FALSE(Factory<Thing>(Ve::IID("IVeskStream"), &out));
  // A destructor ran, so the factory first builds the object, then asks it for the interface, and
  // gives it up when the query fails.
  EXPECT_TRUE(g_thingDestroyed);
  EXPECT_EQ(Instances(), before);
}

TEST_F(EngineObjectTest, FactoryFailsWhenTheEngineHasNoMemory) {
  // Makes one allocation under this tag fail, which is the one the factory call below needs.
  vesk_host::FailTrackedAllocations("test.Thing", 1);
  void* out = nullptr;
  EXPECT_FALSE(Factory<Thing>(Ve::IID("Thing"), &out));
  EXPECT_FALSE(g_thingDestroyed);  // nothing was constructed
}

TEST_F(EngineObjectTest, FailedConstructionReturnsTheMemoryAndPassesTheException) {
  void* out = nullptr;
  EXPECT_THROW(Factory<Broken>(Ve::IID("Broken"), &out), std::runtime_error);
  // The tag has no entry left, so the block was returned before the exception reached the caller,
  // and the instance was not counted either.
  EXPECT_EQ(vesk_host::TrackedByTag().count("test.Broken"), 0u);
  EXPECT_EQ(vesk_host::InstanceCounts()["test.Broken"], 0);
}

TEST_F(EngineObjectTest, QueriesGoThroughTheClassInterfaceList) {
  IThing* thing = MakeThing();
  void* out = nullptr;
  ASSERT_TRUE(thing->QueryInterface(Ve::IID("IRoot"), &out, 0));
  EXPECT_EQ(out, static_cast<IRoot*>(thing));
  EXPECT_EQ(thing->GetLockCount(), 2);
  // A marker value that no query would produce. It shows that a failed query leaves the out
  // pointer alone as well as the lock count.
  out = reinterpret_cast<void*>(0x5);
  EXPECT_FALSE(thing->QueryInterface(Ve::IID("IPavTextureRes"), &out, 0));
  EXPECT_EQ(out, reinterpret_cast<void*>(0x5));
  EXPECT_EQ(thing->GetLockCount(), 2);
  EXPECT_EQ(thing->GetIdentity(), static_cast<IRoot*>(thing));
  // Two releases: one for the factory's reference and one for the successful IRoot query.
  thing->Unlock();
  thing->Unlock();
}

// The registry must not be asked for IWeakObject.
class RefusingRegistry : public IVeskClasses {
 public:
  void RegisterClasses(const Ve::ClassRegistration*) override {}
  // Refuses everything and counts the calls, so a successful query made while this registry is
  // installed must have been answered by the object itself.
  bool QueryInterfaceFor(IRoot*, const Ve::IID&, void**, const ClassInfo*, int32_t) override {
    ++queries;
    return false;
  }
  void CountInstance(IRoot*, int32_t, int32_t) override {}
  int queries = 0;
};

TEST_F(EngineObjectTest, WeakObjectIsAnsweredWithoutTheRegistryAndLocks) {
  IThing* thing = MakeThing();
  RefusingRegistry refusing;
  IVeskClasses* saved = VeClasses;
  VeClasses = &refusing;
  void* out = nullptr;
  bool found = thing->QueryInterface(Ve::IID("IWeakObject"), &out, 0);
  // The real registry goes back before the first ASSERT, which would leave the test on failure
  // with the global pointing at a dead local. It is also in place again when the object dies.
  VeClasses = saved;
  ASSERT_TRUE(found);
  EXPECT_EQ(refusing.queries, 0);
  EXPECT_EQ(thing->GetLockCount(), 2);
  auto* weak = static_cast<IWeakObject*>(out);
  EXPECT_NE(static_cast<void*>(weak), static_cast<void*>(thing));  // the part after Thing
  EXPECT_EQ(weak->GetIdentity(), static_cast<IRoot*>(thing));
  weak->Unlock();
  thing->Unlock();
  EXPECT_TRUE(g_thingDestroyed);
}

TEST_F(EngineObjectTest, WithoutAClassRegistryObjectsLiveAndDieUncounted) {
  IVeskClasses* saved = VeClasses;
  int64_t before = Instances();
  VeClasses = nullptr;
  {
    // Builds the object by hand, with placement new in engine memory under the class tag. The last
    // Unlock destroys the object and returns the block, so there is no delete.
    void* block = VeskInternalCreate(sizeof(ThingObject), "test.Thing");
    auto* thing = new (block) ThingObject();
    EXPECT_EQ(thing->GetLockCount(), 1);
    void* out = nullptr;
    // The class lists this interface, but the lookup goes through the registry, and without one it
    // fails.
    EXPECT_FALSE(thing->QueryInterface(Ve::IID("Thing"), &out, 0));
    VeskWeakRef<IThing> ref;
    // Attaching still works, since the object answers the query for IWeakObject without the
    // registry.
    ref.Set(thing);
    EXPECT_EQ(ref.Get(), static_cast<IThing*>(thing));
    // The object also dies while the registry is null. Neither its birth nor its death is counted,
    // which keeps the total at its earlier value.
    thing->Unlock();
    EXPECT_EQ(ref.Get(), nullptr);
  }
  VeClasses = saved;
  EXPECT_TRUE(g_thingDestroyed);
  EXPECT_EQ(Instances(), before);
}

TEST_F(EngineObjectTest, WeakReferenceIsClearedBeforeTheDestructorRuns) {
  IThing* thing = MakeThing();
  VeskWeakRef<IThing> ref;
  ref.Set(thing);
  EXPECT_EQ(ref.Get(), thing);
  EXPECT_EQ(thing->GetLockCount(), 1);  // weak references do not count
  bool clearedInDestructor = false;
  // Reads the weak reference from within ~Thing. It must already be null there, or code run by the
  // destructor could reach a half-destroyed object through it.
  g_onThingDestructor = [&] { clearedInDestructor = ref.Get() == nullptr; };
  thing->Unlock();
  EXPECT_TRUE(g_thingDestroyed);
  EXPECT_TRUE(clearedInDestructor);
}

TEST_F(EngineObjectTest, WeakReferencesAreNotifiedNewestFirst) {
  IThing* thing = MakeThing();
  std::vector<RecordingRef*> order;
  RecordingRef first(&order), second(&order);
  IWeakObject* weak = WeakOf(thing);
  weak->AddWeakRef(&first);
  weak->AddWeakRef(&second);
  thing->Unlock();
  // The second reference was attached last and is told first.
  EXPECT_EQ(order, (std::vector<RecordingRef*>{&second, &first}));
}

TEST_F(EngineObjectTest, RemovingAnAbsentWeakReferenceChangesNothing) {
  IThing* thing = MakeThing();
  std::vector<RecordingRef*> order;
  RecordingRef attached(&order), stranger(&order);
  IWeakObject* weak = WeakOf(thing);
  weak->AddWeakRef(&attached);
  // The stranger was never attached. Removing it must neither fail nor unhook the entry that is
  // there.
  weak->RemoveWeakRef(&stranger);
  thing->Unlock();
  EXPECT_EQ(order, std::vector<RecordingRef*>{&attached});
}

TEST_F(EngineObjectTest, NotificationThatLocksTheDyingObjectKeepsItAlive) {
  IThing* thing = MakeThing();
  std::vector<RecordingRef*> order;
  RecordingRef keeper(&order);
  // The last Unlock has taken the count to 0 when this runs, so two Locks leave it at 2.
  // Destruction has to look at the count again after the announcements and stop if it is no longer
  // 0.
  keeper.onNotify = [](IWeakObject* target) {
    target->Lock();
    target->Lock();
  };
  WeakOf(thing)->AddWeakRef(&keeper);
  thing->Unlock();
  EXPECT_FALSE(g_thingDestroyed);
  EXPECT_EQ(thing->GetLockCount(), 2);
  // The keeper must not be told a second time. If it were, it would lock the object twice more on
  // this second way down and the object would survive.
  thing->Unlock();
  thing->Unlock();
  EXPECT_TRUE(g_thingDestroyed);
}

TEST_F(EngineObjectTest, WeakReferenceAddedDuringNotificationIsNotifiedToo) {
  IThing* thing = MakeThing();
  std::vector<RecordingRef*> order;
  RecordingRef late(&order), early(&order);
  // The list grows while it is being worked through. The release must go on until no entry is
  // left, or the late reference would keep pointing at a destroyed object.
  early.onNotify = [&](IWeakObject* target) { target->AddWeakRef(&late); };
  WeakOf(thing)->AddWeakRef(&early);
  thing->Unlock();
  EXPECT_EQ(order, (std::vector<RecordingRef*>{&early, &late}));
  EXPECT_TRUE(g_thingDestroyed);
}

TEST_F(EngineObjectTest, SettingTheSameTargetReattachesAndNullDetaches) {
  IThing* thing = MakeThing();
  auto* object = static_cast<ThingObject*>(thing);
  std::vector<RecordingRef*> order;
  RecordingRef recorder(&order);
  VeskWeakRef<IThing> ref;
  ref.Set(thing);
  WeakOf(thing)->AddWeakRef(&recorder);
  // The entries were ref, then recorder. Setting the same target moves ref to the newest place
  // without adding a second entry, so the count stays 2 and ref is cleared before recorder is
  // told.
  ref.Set(thing);  // now the newest entry again
  EXPECT_EQ(object->WeakRefCount(), 2u);
  EXPECT_EQ(ref.Get(), thing);
  bool refClearedFirst = false;
  recorder.onNotify = [&](IWeakObject*) { refClearedFirst = ref.Get() == nullptr; };
  VeskWeakRef<IThing> other;
  other.Set(thing);
  // Setting null takes the entry off again: the count goes from 2 to 3 and back to 2.
  other.Set(nullptr);
  EXPECT_EQ(other.Get(), nullptr);
  EXPECT_EQ(object->WeakRefCount(), 2u);
  EXPECT_EQ(thing->GetLockCount(), 1);
  thing->Unlock();
  EXPECT_TRUE(refClearedFirst);
  EXPECT_EQ(order, std::vector<RecordingRef*>{&recorder});
}

TEST_F(EngineObjectTest, DestroyedWeakReferenceDetachesItself) {
  IThing* thing = MakeThing();
  auto* object = static_cast<ThingObject*>(thing);
  {
    VeskWeakRef<IThing> ref;
    ref.Set(thing);
    EXPECT_EQ(object->WeakRefCount(), 1u);
  }
  // Had the entry stayed, the Unlock below would notify a reference whose stack storage is gone.
  EXPECT_EQ(object->WeakRefCount(), 0u);
  thing->Unlock();
}

}  // namespace
