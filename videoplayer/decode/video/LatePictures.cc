#include "decode/video/LatePictures.h"

#include "vesk.h"

namespace {

ZemStaticStatisticsEntry g_lateStat("VideoPlayer/latePicturesDropped", false,
                                    ZemStatisticsType_Counter,
                                    "pictures the decoder dropped as late");

}  // namespace

void CountLatePictureDropped() { g_lateStat.Add(1); }
