// The three kinds of host engine stream (class descriptions of vesk.FileStream,
// vesk.MemoryStream and vesk.DownloadStream) and their registrations.
#pragma once

#include "vesk.h"

class FileStream;
class MemoryStream;
class DownloadStream;

struct FileStreamKind {
  using Stream = FileStream;
  static constexpr const char* kTag = "vesk.FileStream";
  static const ClassInfo* Info();
};
struct MemoryStreamKind {
  using Stream = MemoryStream;
  static constexpr const char* kTag = "vesk.MemoryStream";
  static const ClassInfo* Info();
};
struct DownloadStreamKind {
  using Stream = DownloadStream;
  static constexpr const char* kTag = "vesk.DownloadStream";
  static const ClassInfo* Info();
};

// The three classes, ended by {null, null, 0}.
const Ve::ClassRegistration* StreamClassRegistrations();
