// IAudioSinkExposed: the script-visible interface of an audio sink, an engine
// object (IRoot first) that is an IAudioSink (second). Scripts pass it as the
// player's `audio_sink`; the player uses its IAudioSink part.
#pragma once

#include "IAudioSink.h"
#include "vesk.h"

struct IAudioSinkExposed : IRoot, IAudioSink {};
