// IAudioSinkExposed: the script-visible audio sink, an engine object (IRoot
// first) that is an IAudioSink. Scripts own sinks through counted references;
// the player converts the object it is given to its IAudioSink base.
#pragma once

#include "audio/IAudioSink.h"
#include "vesk.h"

struct IAudioSinkExposed : IRoot, IAudioSink {};
