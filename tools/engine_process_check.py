"""Plays the bundled sample with the _videoplayer found first on the path, in
a process that loads the engine core libraries given as arguments globally
first, as an engine process that embeds the script runtime has them. Exits
non-zero unless every picture is shown and the player reaches DONE."""
import ctypes
import os
import sys
import time

for library in sys.argv[1:]:
    ctypes.CDLL(library, mode=ctypes.RTLD_GLOBAL)

import _videoplayer  # noqa: E402  (after the engine core)
import pavilo  # noqa: E402
import vesk  # noqa: E402

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample", "sample.webm")
FRAME_NS = 16666667


def main():
    vesk.set_manual_clock(True)
    player = _videoplayer.VideoPlayer(vesk.FileStream(SAMPLE), None)
    textures = []

    def make_texture(p, width, height):
        textures[:] = [pavilo.PavTextureRes(width, height)]
        p.bgra_texture = textures[0]

    player.on_create_textures = make_texture
    deadline = time.time() + 120
    while player.state != _videoplayer.State.DONE:
        if time.time() > deadline:
            sys.exit("the player did not reach DONE (state %d)" % player.state)
        vesk.tick()
        player.validate()
        vesk.advance_clock(FRAME_NS)
        time.sleep(0.001)  # the workers decode on real time
    shown = textures[0].write_count if textures else 0
    print("%s: DONE, %d pictures shown" % (_videoplayer.__file__, shown))
    if shown < 300:
        sys.exit("only %d of the sample's 300 pictures were shown" % shown)


if __name__ == "__main__":
    main()
