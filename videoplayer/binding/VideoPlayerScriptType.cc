// The script type VideoPlayer: its class description (interfaces, methods
// with their documentation and signatures, attributes) over VideoPlayer.
#include "binding/PyCompat.h"

#include "binding/ArgumentCountCheck.h"
#include "binding/ClassDescription.h"
#include "binding/MethodEntry.h"
#include "binding/ModuleClasses.h"
#include "engine/Factory.h"
#include "playback/VideoPlayer.h"

namespace {

const char kInitDoc[] =
    "Initializes video player.\n\n"
    ":param stream: opened input stream to the video (needs to be a vesk stream)\n"
    ":param audio_sink: audio sink object (no audio output if omitted)\n"
    ":param audio_stream: audio track index (0 if omitted)\n"
    ":param looped: if the playback is looped (False by default)\n";
const char kGetTracksDoc[] =
    "Returns one dict per track of the video, in file order: type (video, audio, subtitle,\n"
    "other), index (among the tracks of its type), codec, language, name, default;\n"
    "video tracks also width, height, alpha; audio tracks rate, channels";
const char kSeekDoc[] =
    "Changes play position to a specified time\n"
    ":param time: seek time (from video start) in nanoseconds";
const char kPlayFromDoc[] =
    "Plays from a specified time in any state once the video information is parsed:\n"
    "a seek while playing or buffering, the first picture and sound while initially\n"
    "buffering, playback again after done. Raises the errors of get_video_info before\n"
    "that and the error of validate after one.\n"
    ":param time: start time (from video start) in nanoseconds\n"
    ":param exact: False lands on the key frame at or before the time (True if omitted)";
const char kStepDoc[] =
    "While paused in the PLAYING state, writes the next picture to the texture and moves\n"
    "media_time to its time; on_picture reports it in the next engine frame. With a\n"
    "sink, the sound before that time is dropped unheard and resume plays on from it.\n"
    "Returns False when there is no picture to show: at the end of the stream, when\n"
    "not paused or not PLAYING, without video or a texture, or when the next picture\n"
    "is not yet decoded (a later call shows it). Never waits";
const char kAudioStreamDoc[] =
    "Index of the audio track playing, among the audio tracks (as get_tracks numbers\n"
    "them). Setting it while playing switches the sound to that track at the current\n"
    "media time, without a seek; the pictures go on. IndexError for an index that names\n"
    "no audio track, ValueError for one whose codec is not decoded. Before the metadata\n"
    "it is stored and resolved like the constructor's audio_stream";
const char kOnSeekDoneDoc[] =
    "Callback function that is called once per seek or play_from when its first picture\n"
    "is shown (audio alone: when the target is reached; at or past the end: when done).\n"
    "The function is called with single parameter which is the player instance";
const char kTextureDoc[] =
    "BGRA8 output texture. Needs to be a valid pavilo.PavTextureRes texture\n"
    "with the size matching video size";
const char kOnStateChangeDoc[] =
    "Callback function that is called whenever video player state changes.\n"
    "The function is called with single parameter which is the player instance";
const char kOnErrorDoc[] =
    "Callback function that is called whenever error occurs during asyncronous playback.\n"
    "The function is called with single parameter which is the player instance";
const char kOnCreateTexturesDoc[] =
    "Callback function that is called when video player needs to change output texture sizes.\n"
    "The function is called with arguments player_instance, (y_width, y_height), "
    "(uv_width, uv_height)";
const char kPictureTimeDoc[] =
    "Timestamp in nanoseconds of the picture now in the texture (read only);\n"
    "None before the first picture is written. In loop mode it counts on like\n"
    "media_time";
const char kOnPictureDoc[] =
    "Callback function that is called after each frame in which a new picture was\n"
    "written to the texture (picture_time is already updated).\n"
    "The function is called with single parameter which is the player instance";
const char kLoopCountDoc[] =
    "Number of loop pass boundaries presented since the player was made (read only);\n"
    "0 in the first pass and when not looped. A seek does not reset it";
const char kOnLoopDoc[] =
    "Callback function that is called once at each loop pass boundary, in the frame\n"
    "that presents the first picture (or sound) of the new pass (loop_count is\n"
    "already counted). The function is called with single parameter which is the\n"
    "player instance";
const char kLoopStartDoc[] =
    "Loop mode: the time in nanoseconds within the video at which every pass after\n"
    "the first starts (0 by default: the whole video loops); a change applies from\n"
    "the next pass begun. Raises ValueError at or past the duration once that is\n"
    "known; before, a value that turns out to lie there counts as 0";
const char kStatisticsDoc[] =
    "Playback counts of this player (read only): dict with shown (pictures written\n"
    "to the texture), superseded (dropped unshown because a later one was due),\n"
    "late (dropped by the decoder as late) and bufferings (times playback ran low)";
const char kSubtitleStreamDoc[] =
    "Subtitle track shown: index among the subtitle tracks as get_tracks numbers them,\n"
    "-1 for none (0 by default). An index that names no subtitle track raises\n"
    "IndexError; set before the video information is parsed it is kept, and an\n"
    "index past the last subtitle track then shows the first";
const char kSubtitlesDoc[] =
    "Cues of the subtitle track shown that are active at the media time of the\n"
    "current frame (read only), in file order: list of dicts with text (as written,\n"
    "tags and line breaks included), start and end (nanoseconds), id and settings\n"
    "(\"\" when absent)";
const char kOnSubtitleDoc[] =
    "Callback function that is called after each frame in which the list of\n"
    "subtitles changed (last of the frame's callbacks).\n"
    "The function is called with single parameter which is the player instance";

const char kWaitUntilReadyDoc[] =
    "Waits until the player holds the picture due at the current engine time.\n"
    "For hosts on the manual clock, between advancing the clock and the next\n"
    "engine frame: blocks (without the script lock) until the next frame finds\n"
    "the picture due, the sound fed ahead and the buffering done, or until\n"
    "playback cannot progress (done, an error, paused, stalled input).\n"
    ":param timeout_seconds: the longest wait in real seconds\n"
    ":return: True when ready, False when it cannot progress or on the time-out";

// Converts the time-out, then waits with the script lock released: the wait
// blocks only this thread, and the player is not touched by others meanwhile.
PyObject* WaitUntilReadyEntry(PyObject* self, PyObject* args) {
  VideoPlayer* player = SelfAs<VideoPlayer>(self);
  if (player == nullptr || !ArgumentCountCheck(args, 1, 0)) return nullptr;
  const double seconds = PyFloat_AsDouble(PyTuple_GET_ITEM(args, 0));
  if (seconds == -1.0 && PyErr_Occurred()) return nullptr;
  // NaN and negative times wait not at all; a day is as long as any wait.
  const double capped = seconds > 0 ? (seconds < 86400.0 ? seconds : 86400.0) : 0.0;
  const int64_t timeoutNs = static_cast<int64_t>(capped * 1e9);
  bool ready = false;
  Py_BEGIN_ALLOW_THREADS ready = player->WaitUntilReady(timeoutNs);
  Py_END_ALLOW_THREADS return PyBool_FromLong(ready ? 1 : 0);
}

// The time converts as seek's; `exact` is true when left out.
PyObject* PlayFromEntry(PyObject* self, PyObject* args) {
  VideoPlayer* player = SelfAs<VideoPlayer>(self);
  if (player == nullptr || !ArgumentCountCheck(args, 2, 1)) return nullptr;
  uint64_t time = 0;
  bool exact = true;
  if (!ConvertArgument(PyTuple_GET_ITEM(args, 0), &time, 0)) return nullptr;
  if (PyTuple_GET_SIZE(args) > 1 && !ConvertArgument(PyTuple_GET_ITEM(args, 1), &exact, 1)) {
    return nullptr;
  }
  return ToScript(player->PlayFrom(time, exact));
}

constexpr intptr_t kRead = MemberAccess_Readable;
constexpr intptr_t kReadWrite = MemberAccess_Readable | MemberAccess_Writable;
// Size given for the direct members below; it holds only while each of those fields is a single
// pointer.
constexpr intptr_t kPointerSize = sizeof(void*);

void AddMethods(ClassDescription& d) {
  const VeskExposureFunctionSignature none = Signature("None", {}, 0);
  d.Method("__init__", MethodEntry<&VideoPlayer::Initialize, 3>, kInitDoc,
           Signature("None", {"IVeskStream| None", "IAudioSinkExposed| None", "int", "bool"}, 3))
      .Method("pause", MethodEntry<&VideoPlayer::Pause>, "Pauses playback", none)
      .Method("resume", MethodEntry<&VideoPlayer::Resume>, "Resumes playback after pausing", none)
      .Method("seek", MethodEntry<&VideoPlayer::Seek>, kSeekDoc, Signature("None", {"long"}, 0))
      .Method("play_from", PlayFromEntry, kPlayFromDoc, Signature("None", {"long", "bool"}, 1))
      .Method("step", MethodEntry<&VideoPlayer::Step>, kStepDoc, Signature("bool", {}, 0))
      .Method("get_video_info", OutMethodEntry<&VideoPlayer::GetVideoInfo>, "",
              Signature("dict[basestring, int]", {}, 0))
      .Method("get_tracks", OutMethodEntry<&VideoPlayer::GetTracks>, kGetTracksDoc,
              Signature("list[dict[basestring, object]]", {}, 0))
      .Method("validate", MethodEntry<&VideoPlayer::GetLastError>,
              "Raises exception if any errors have occured during playback", none)
      .Method("clear_textures", MethodEntry<&VideoPlayer::ClearTextures>,
              "Clears channel textures to black", none)
      .Method("wait_until_ready", WaitUntilReadyEntry, kWaitUntilReadyDoc,
              Signature("bool", {"float"}, 0));
}

void AddMembers(ClassDescription& d) {
  d.AccessorMember("state", MemberType_Int32, kRead,
                   "Current state of the player (read only). Member of State enum",
                   GetterEntry<&VideoPlayer::GetState>)
      .AccessorMember("is_paused", MemberType_Bool, kRead, "Is the playback paused (read only)",
                      GetterEntry<&VideoPlayer::IsPaused>)
      .AccessorMember("bgra_texture", MemberType_Object, kReadWrite, kTextureDoc,
                      GetterEntry<&VideoPlayer::GetTexture>, SetterEntry<&VideoPlayer::SetTexture>,
                      "IPavTextureRes")
      .AccessorMember("media_time", MemberType_UInt64, kRead, "Media playback time in nanoseconds",
                      GetterEntry<&VideoPlayer::GetMediaTime>)
      .AccessorMember("duration", MemberType_UInt64, kRead, "Total media duration in nanoseconds",
                      GetterEntry<&VideoPlayer::GetDuration>)
      .AccessorMember("downloaded_media_time", MemberType_UInt64, kRead,
                      "Media time downloaded from input stream in nanoseconds",
                      GetterEntry<&VideoPlayer::GetDownloadedMediaTime>)
      .AccessorMember("picture_time", MemberType_UInt64, kRead, kPictureTimeDoc,
                      GetterEntry<&VideoPlayer::GetPictureTime>)
      .AccessorMember("loop_count", MemberType_UInt64, kRead, kLoopCountDoc,
                      GetterEntry<&VideoPlayer::GetLoopCount>)
      .AccessorMember("loop_start", MemberType_UInt64, kReadWrite, kLoopStartDoc,
                      GetterEntry<&VideoPlayer::GetLoopStart>,
                      SetterEntry<&VideoPlayer::SetLoopStart>)
      .AccessorMember("statistics", MemberType_Object, kRead, kStatisticsDoc,
                      GetterEntry<&VideoPlayer::GetStatistics>)
      .AccessorMember("audio_stream", MemberType_Int32, kReadWrite, kAudioStreamDoc,
                      GetterEntry<&VideoPlayer::GetAudioStream>,
                      SetterEntry<&VideoPlayer::SetAudioStream>)
      .AccessorMember("subtitle_stream", MemberType_Int32, kReadWrite, kSubtitleStreamDoc,
                      GetterEntry<&VideoPlayer::GetSubtitleStream>,
                      SetterEntry<&VideoPlayer::SetSubtitleStream>)
      .AccessorMember("subtitles", MemberType_Object, kRead, kSubtitlesDoc,
                      GetterEntry<&VideoPlayer::GetSubtitles>)
      .DirectMember("audio_sink", MemberType_Object, VP_FIELD_OFFSET(VideoPlayer, m_audioSink),
                    kPointerSize, kRead, "Audio sink object", "IAudioSinkExposed")
      .DirectMember("on_state_change", MemberType_ScriptCallback,
                    VP_FIELD_OFFSET(VideoPlayer, m_onStateChange), kPointerSize, kReadWrite,
                    kOnStateChangeDoc)
      .DirectMember("on_error", MemberType_ScriptCallback, VP_FIELD_OFFSET(VideoPlayer, m_onError),
                    kPointerSize, kReadWrite, kOnErrorDoc)
      .DirectMember("on_create_textures", MemberType_ScriptCallback,
                    VP_FIELD_OFFSET(VideoPlayer, m_onCreateTextures), kPointerSize, kReadWrite,
                    kOnCreateTexturesDoc)
      .DirectMember("on_picture", MemberType_ScriptCallback,
                    VP_FIELD_OFFSET(VideoPlayer, m_onPicture), kPointerSize, kReadWrite,
                    kOnPictureDoc)
      .DirectMember("on_loop", MemberType_ScriptCallback, VP_FIELD_OFFSET(VideoPlayer, m_onLoop),
                    kPointerSize, kReadWrite, kOnLoopDoc)
      .DirectMember("on_seek_done", MemberType_ScriptCallback,
                    VP_FIELD_OFFSET(VideoPlayer, m_onSeekDone), kPointerSize, kReadWrite,
                    kOnSeekDoneDoc)
      .DirectMember("on_subtitle", MemberType_ScriptCallback,
                    VP_FIELD_OFFSET(VideoPlayer, m_onSubtitle), kPointerSize, kReadWrite,
                    kOnSubtitleDoc);
}

}  // namespace

// The lambda runs on the first call only, and later calls return the same pointer. That first call
// also gives s_classInfo its value.
const ClassInfo* VideoPlayer::StaticClassInfo() {
  static const ClassInfo* info = [] {
    // Static like the pointer, so the description stays alive as long as the ClassInfo built from
    // it is in use.
    static ClassDescription d("_videoplayer", "VideoPlayer");
    d.Offers("IRoot").Offers("VideoPlayer");
    AddMethods(d);
    AddMembers(d);
    // Creation arguments are not refused here, unlike in WaveOutAudioSink's script type, because
    // this class has an `__init__` to take them.
    return s_classInfo = d.Build(CreateFromScript<VideoPlayer>);
  }();
  return info;
}

// Called while ModuleInit.cc's static registration object is constructed, so the description is
// built before the module's entry point runs. What it uses from this file is constant-initialised
// or a function-local static; a namespace-scope object with a run-time constructor might not be
// ready yet.
Ve::ClassRegistration VideoPlayerRegistration() {
  return {VideoPlayer::StaticClassInfo(), Factory<VideoPlayer>, 0};
}
