#include "binding/ScriptConversion.h"

#include <climits>
#include <cstring>

namespace {

// Texts from the file are UTF-8 but not checked by anyone before: bytes that
// are not UTF-8 become replacement characters rather than an error.
PyObject* FileText(const char* text) {
#if VP_PY3
  return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
#else
  return PyString_FromString(text);
#endif
}

// Stores `value` (a new reference, taken over; may be null) under `key`.
bool SetItem(PyObject* dict, const char* key, PyObject* value) {
  bool ok = value != nullptr && PyDict_SetItemString(dict, key, value) == 0;
  Py_XDECREF(value);
  return ok;
}

const char* TypeName(TrackType type) {
  switch (type) {
    case TrackType::Video:
      return "video";
    case TrackType::Audio:
      return "audio";
    case TrackType::Subtitle:
      return "subtitle";
    default:
      return "other";
  }
}

bool FillTrack(PyObject* dict, const TrackMetadata& track) {
  bool ok = SetItem(dict, "type", FileText(TypeName(track.type))) &&
            SetItem(dict, "index", ToScript(track.index)) &&
            SetItem(dict, "codec", FileText(track.codec)) &&
            SetItem(dict, "language", FileText(track.language)) &&
            SetItem(dict, "name", FileText(track.name)) &&
            SetItem(dict, "default", ToScript(track.isDefault));
  if (ok && track.type == TrackType::Video) {
    ok = SetItem(dict, "width", ToScript(track.width)) &&
         SetItem(dict, "height", ToScript(track.height)) &&
         SetItem(dict, "alpha", ToScript(track.hasAlpha));
  }
  if (ok && track.type == TrackType::Audio) {
    ok = SetItem(dict, "rate", ToScript(track.sampleRate)) &&
         SetItem(dict, "channels", ToScript(track.channels));
  }
  return ok;
}

}  // namespace

// Keys in ascending order, each a text made from the key's bytes and length.
namespace {

// Counts beyond the largest `long` (never met in practice) read as that.
long AsScriptLong(uint64_t value) {
  return value > static_cast<uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(value);
}
long AsScriptLong(int32_t value) { return value; }

template <class Value>
PyObject* DictToScript(const std::map<std::string, Value>& map) {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) return nullptr;
  for (const auto& [key, value] : map) {
    PyObject* name = ScriptText(key.data(), static_cast<Py_ssize_t>(key.size()));
    PyObject* number = ScriptInt(AsScriptLong(value));
    int failed = name == nullptr || number == nullptr || PyDict_SetItem(dict, name, number) < 0;
    Py_XDECREF(name);
    Py_XDECREF(number);
    if (failed) {
      Py_DECREF(dict);
      return nullptr;
    }
  }
  return dict;
}

}  // namespace

PyObject* ToScript(const std::map<std::string, int32_t>& map) { return DictToScript(map); }
PyObject* ToScript(const std::map<std::string, uint64_t>& map) { return DictToScript(map); }

namespace {

// Texts of the file, which may hold zero bytes: str (UTF-8 bytes under
// Python 2).
PyObject* FileText(const std::string& text) {
#if VP_PY3
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
#else
  return PyString_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
#endif
}

bool FillCue(PyObject* dict, const SubtitleCue& cue) {
  return SetItem(dict, "text", FileText(cue.text)) &&
         SetItem(dict, "start", PyLong_FromLongLong(cue.start)) &&
         SetItem(dict, "end", PyLong_FromLongLong(cue.VisibleEnd())) &&
         SetItem(dict, "id", FileText(cue.id)) && SetItem(dict, "settings", FileText(cue.settings));
}

}  // namespace

PyObject* ToScript(const std::vector<SubtitleCue>& cues) {
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  for (const SubtitleCue& cue : cues) {
    PyObject* dict = PyDict_New();
    bool ok = dict != nullptr && FillCue(dict, cue) && PyList_Append(list, dict) == 0;
    Py_XDECREF(dict);
    if (!ok) {
      Py_DECREF(list);
      return nullptr;
    }
  }
  return list;
}

PyObject* ToScript(const std::vector<const TrackMetadata*>& tracks) {
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  for (const TrackMetadata* track : tracks) {
    PyObject* dict = PyDict_New();
    bool ok = dict != nullptr && FillTrack(dict, *track) && PyList_Append(list, dict) == 0;
    Py_XDECREF(dict);
    if (!ok) {
      Py_DECREF(list);
      return nullptr;
    }
  }
  return list;
}
