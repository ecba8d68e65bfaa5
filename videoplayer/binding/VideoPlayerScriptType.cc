// The script type VideoPlayer. Until the player exists, the class behind it is
// a minimal engine object with the player's interfaces and no methods or
// attributes.
#include "PyCompat.h"

#include "ClassDescription.h"
#include "Factory.h"
#include "ModuleClasses.h"

namespace {

class MinimalVideoPlayer : public INotify {
 public:
  static const ClassInfo* StaticClassInfo();
  const ClassInfo* GetClassInfo() override { return StaticClassInfo(); }
  bool Notify(intptr_t) override { return false; }
  virtual ~MinimalVideoPlayer() = default;
};

const ClassInfo* MinimalVideoPlayer::StaticClassInfo() {
  static const ClassInfo* info = [] {
    static ClassDescription d("_videoplayer", "VideoPlayer");
    d.Offers("IRoot").Offers("VideoPlayer");
    return d.Build(CreateFromScript<MinimalVideoPlayer>);
  }();
  return info;
}

}  // namespace

Ve::ClassRegistration VideoPlayerRegistration() {
  return {MinimalVideoPlayer::StaticClassInfo(), Factory<MinimalVideoPlayer>, 0};
}
