// Turning the errors members report as values into script exceptions.
#pragma once

#include "binding/PyCompat.h"

#include "engine/CallError.h"
#include "playback/ErrorMessage.h"

// The engine exception type of an ErrorKind; kinds outside 1..12 give the
// value error.
PyObject* ExceptionTypeOfKind(int32_t kind);

// None for kind 0, else null with the kind's exception set to the message.
PyObject* TranslateCallError(const CallError& error);

// True for an ok record; otherwise false with VideoPlayerError set to the
// record's ErrorMessage.
bool TranslateErrorRecord(const ErrorRecord& record);

// The module's exception type "_videoplayer.VideoPlayerError", derived from the
// engine's runtime error; made on the first call, a borrowed reference.
PyObject* VideoPlayerErrorType();
