// The registrations of the module's three classes ({ClassInfo, Factory, 0});
// each call builds the class's ClassInfo on first use.
#pragma once

#include "vesk.h"

Ve::ClassRegistration Audio2SinkRegistration();
Ve::ClassRegistration VideoPlayerRegistration();
Ve::ClassRegistration WaveOutAudioSinkRegistration();
