// ErrorMessage: the text scripts see for an ErrorRecord.
#pragma once

#include "playback/ErrorRecord.h"

// The message when set, else the text of the first code that is not kNone (parser,
// then audio decoder, then video decoder); "" for an ok record.
const char* ErrorMessage(const ErrorRecord& record);
