// LatePictures: the one statistics entry both video decoders add to when
// they drop a picture as late. The host keys entries by name, so the name is
// declared once here rather than in each decoder.
#pragma once

// Adds one to "VideoPlayer/latePicturesDropped". Any thread.
void CountLatePictureDropped();
